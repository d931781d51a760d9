#!/usr/bin/env python3
"""Boots the image of make-image.sh in QEMU (TCG) and serves the guest's requests.

The guest has a 16550A on the 8250 driver (ttyS1, bytes through a socket) and QEMU's FTDI FT232
on xHCI with the real ftdi_sio (ttyUSB0, bytes through another socket). The guest's checks ask
on the console, one line each, for bytes to send and for the adapter to be unplugged or plugged
back (through QMP), and report each check and figure there:

  @@send uart|usb HEX               -> ok
  @@unplug ID DELAY_US              -> ok            (device_del after DELAY_US)
  @@plug ID CHARDEV SERIAL          -> ok            (device_add usb-serial)
  @@check PASS|FAIL NAME: DETAIL
  @@figure NAME: TEXT
  @@log TEXT
  @@exit CODE

  run-guest.py IMAGE_DIR [--mode checks|bench] [--log FILE] [--timeout S]
Exit 0 when the guest ended with 0 and no check failed; 77 when QEMU is not installed.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def connect(path, deadline):
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Qmp:
    def __init__(self, path, deadline):
        self.sock = connect(path, deadline)
        self.file = self.sock.makefile("rwb", buffering=0)
        self.lock = threading.Lock()
        self.events = []
        self._read_reply()  # greeting
        self.command("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("QMP closed")
        return json.loads(line)

    def _read_reply(self):
        while True:
            message = self._read()
            if "event" not in message:
                return message
            self.events.append(message)

    def unplug(self, device, timeout=10):
        """device_del, and the wait until QEMU has let go of the device and its chardev."""
        self.command("device_del", id=device)
        with self.lock:
            self.sock.settimeout(timeout)
            try:
                while True:
                    for event in self.events:
                        if event["event"] == "DEVICE_DELETED" and event.get("data", {}).get("device") == device:
                            self.events.remove(event)
                            return
                    self.events.append(self._read())
            finally:
                self.sock.settimeout(None)

    def command(self, name, **arguments):
        with self.lock:
            request = {"execute": name}
            if arguments:
                request["arguments"] = arguments
            self.file.write(json.dumps(request).encode() + b"\n")
            reply = self._read_reply()
        if "error" in reply:
            raise RuntimeError(f"{name}: {reply['error'].get('desc')}")
        return reply.get("return")


def drain(sock):
    # What the guest writes to a line goes nowhere; it must not fill the socket.
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--mode", default="checks", choices=["checks", "bench"])
    parser.add_argument("--log")
    parser.add_argument("--timeout", type=float, default=340)
    parser.add_argument("--ports", default="--uart=ttyS1:16550A,--console=ttyS0,--phantoms=ttyS2+ttyS3,--ftdi,--acm",
                        help="guest-checks' port options, comma-separated")
    args = parser.parse_args()

    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        print("run-guest.py: qemu-system-x86_64 missing (scripts/setup.sh qemu)", file=sys.stderr)
        return 77
    image = os.path.realpath(args.image)
    log = open(args.log, "w") if args.log else None
    start = time.monotonic()
    deadline = start + args.timeout

    with tempfile.TemporaryDirectory(prefix="torma-qemu-") as tmp:
        sockets = {name: os.path.join(tmp, name + ".sock") for name in ("uart", "usb", "usb2", "qmp")}
        command = [
            qemu, "-accel", "tcg", "-machine", "pc", "-cpu", "max", "-smp", "2", "-m", "512",
            "-display", "none", "-vga", "none", "-no-reboot", "-nodefaults", "-monitor", "none",
            "-kernel", os.path.join(image, "kernel", "vmlinuz"),
            "-initrd", os.path.join(image, "initrd"),
            "-append", f"console=ttyS0 quiet loglevel=1 panic=-1 torma_mode={args.mode} torma_args={args.ports}",
            "-chardev", "stdio,id=console,signal=off",
            "-serial", "chardev:console",
            "-qmp", f"unix:{sockets['qmp']},server=on,wait=off",
        ]
        for name in ("uart", "usb", "usb2"):
            command += ["-chardev", f"socket,id={name},path={sockets[name]},server=on,wait=off"]
        command += ["-serial", "chardev:uart"]
        if "--ftdi" in args.ports.split(","):
            command += ["-device", "qemu-xhci,id=xhci",
                        "-device", "usb-serial,bus=xhci.0,chardev=usb,id=ftdi,serial=TORMA1"]
        guest = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        lines = {}
        for name in ("uart", "usb", "usb2"):
            lines[name] = connect(sockets[name], deadline)
            threading.Thread(target=drain, args=(lines[name],), daemon=True).start()
        qmp = Qmp(sockets["qmp"], deadline)
        timer = threading.Timer(max(1.0, deadline - time.monotonic()), guest.kill)
        timer.start()

        def reply(text):
            guest.stdin.write(text.encode() + b"\n")
            guest.stdin.flush()

        def serve(kind, rest):
            if kind == "send":
                name, data = rest.split()
                lines[name].sendall(bytes.fromhex(data))
                reply("ok")
            elif kind == "unplug":
                device, delay = rest.split()
                # Acknowledged first, so that the guest can start what the unplug is to hit.
                reply("ok")
                time.sleep(int(delay) / 1e6)
                qmp.unplug(device)
            elif kind == "plug":
                device, chardev, serial = rest.split()
                qmp.command("device_add", driver="usb-serial", bus="xhci.0", chardev=chardev,
                            id=device, serial=serial)
                reply("ok")
            else:
                return False
            return True

        passed, failed, exit_code = [], [], None
        try:
            for raw in guest.stdout:
                text = raw.decode(errors="replace").rstrip("\r\n")
                stamp = f"{time.monotonic() - start:7.2f}"
                if log:
                    log.write(f"{stamp} {text}\n")
                    log.flush()
                at = text.find("@@")
                if at < 0:
                    continue
                words = text[at + 2:].split(" ", 1)
                kind, rest = words[0], words[1] if len(words) > 1 else ""
                try:
                    handled = serve(kind, rest)
                except (RuntimeError, OSError, ValueError) as error:
                    handled = True
                    if kind != "unplug":  # answered before it failed
                        reply(f"error {error}")
                    print(f"[{stamp}] host: {kind} {rest[:40]}: {error}", flush=True)
                if handled:
                    continue
                if kind == "check":
                    print(f"[{stamp}] {rest}", flush=True)
                    (passed if rest.startswith("PASS") else failed).append(rest)
                elif kind in ("figure", "log"):
                    print(f"[{stamp}] {rest}", flush=True)
                elif kind == "exit":
                    exit_code = int(rest)
        finally:
            timer.cancel()
            try:
                guest.wait(timeout=10)
            except subprocess.TimeoutExpired:
                guest.kill()
                guest.wait()
        took = time.monotonic() - start
        print(f"guest pass: {len(passed)} checks passed, {len(failed)} failed, guest exit {exit_code}, "
              f"{took:.0f} s", flush=True)
        for f in failed:
            print("FAILED: " + f, flush=True)
        if exit_code is None:
            print("the guest did not finish (timeout or crash)", flush=True)
        return 0 if exit_code == 0 and not failed and (passed or args.mode == "bench") else 1


if __name__ == "__main__":
    sys.exit(main())
