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

The machine (--machine) is a PC (x86-64: the 16550A, the FTDI adapter, the guest's own cdc_acm
board), a Raspberry Pi 3 B (arm64: its PL011 as ttyAMA0 beside the console on the mini-UART
ttyS1) or QEMU's virt board (arm64: the console on its PL011, the FTDI adapter on xHCI); the
guest's checks are told by the kernel's command line which ports the machine has.

  run-guest.py IMAGE_DIR [--machine pc|raspi3b|virt] [--mode checks|bench] [--log FILE] [--timeout S]
Exit 0 when the guest ended with 0 and at least one check ran and none failed; 77 when QEMU is
not installed.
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


MACHINES = {
    "pc": {
        "qemu": "qemu-system-x86_64", "group": "qemu",
        "board": ["-machine", "pc", "-cpu", "max", "-smp", "2", "-m", "512", "-vga", "none"],
        "console": "ttyS0", "serials": ["console", "uart"],
        "ports": "--uart=ttyS1:16550A,--console=ttyS0,--phantoms=ttyS2+ttyS3,--ftdi,--acm",
    },
    # The Pi's first serial port is its PL011, the second the mini-UART, whose missing divisor
    # registers matter only at low rates: the console is there.
    "raspi3b": {
        "qemu": "qemu-system-aarch64", "group": "qemu-arm64",
        "board": ["-machine", "raspi3b", "-smp", "4"], "dtb": "rpi3b.dtb",  # the BCM2837's four, fixed
        "console": "ttyS1,115200", "serials": ["uart", "console"],
        "ports": "--uart=ttyAMA0,--console=ttyS1,--pins=ttyS1,--acm",
    },
    "virt": {
        "qemu": "qemu-system-aarch64", "group": "qemu-arm64",
        "board": ["-machine", "virt", "-cpu", "cortex-a57", "-smp", "2", "-m", "512"],
        "console": "ttyAMA0", "serials": ["console"],
        "ports": "--console=ttyAMA0,--ftdi",
    },
}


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
    parser.add_argument("--machine", default="pc", choices=sorted(MACHINES))
    parser.add_argument("--ports", help="guest-checks' port options, comma-separated (the machine's by default)")
    args = parser.parse_args()
    machine = MACHINES[args.machine]
    ports = args.ports or machine["ports"]

    qemu = shutil.which(machine["qemu"])
    if not qemu:
        print(f"run-guest.py: {machine['qemu']} missing (scripts/setup.sh {machine['group']})", file=sys.stderr)
        return 77
    image = os.path.realpath(args.image)
    log = open(args.log, "w") if args.log else None
    start = time.monotonic()
    deadline = start + args.timeout

    with tempfile.TemporaryDirectory(prefix="torma-qemu-") as tmp:
        sockets = {name: os.path.join(tmp, name + ".sock") for name in ("uart", "usb", "usb2", "qmp")}
        image_file = lambda name: os.path.join(image, "kernel", name)
        append = f"console={machine['console']} quiet loglevel=1 panic=-1 torma_mode={args.mode} torma_args={ports}"
        # One host thread per guest CPU where the host has a core for each. With fewer (the Pi's
        # four on a 2-core machine) a guest CPU that holds a lock is often off the host's cores
        # while the others spin for it, and the guest ran 2 to 5 times slower and missed its
        # checks' bounds; in one thread they take turns.
        board = machine["board"]
        cpus, cores = int(board[board.index("-smp") + 1]), len(os.sched_getaffinity(0))
        tcg = "tcg" if cores >= cpus else "tcg,thread=single"
        print(f"host: {cpus} guest CPUs on {cores} cores, -accel {tcg}", flush=True)
        command = [qemu, "-accel", tcg, *machine["board"], "-display", "none", "-no-reboot", "-nodefaults",
                   "-monitor", "none", "-kernel", image_file("vmlinuz"), "-initrd", os.path.join(image, "initrd"),
                   "-append", append,
                   "-qmp", f"unix:{sockets['qmp']},server=on,wait=off"]
        if "dtb" in machine:
            command += ["-dtb", image_file(machine["dtb"])]
        for name in ("uart", "usb", "usb2"):
            command += ["-chardev", f"socket,id={name},path={sockets[name]},server=on,wait=off"]
        command += ["-chardev", "stdio,id=console,signal=off"]
        # The serial ports in the board's order: the console's place among them differs.
        command += [arg for line in machine["serials"] for arg in ("-serial", f"chardev:{line}")]
        if "--ftdi" in ports.split(","):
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
                    # The Pi has no power-off: it halts, and QEMU keeps running.
                    threading.Timer(5, guest.kill).start()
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
        elif not passed and not failed and args.mode == "checks":
            print(f"no check ran in the guest (guest exit {exit_code}): see {args.log or 'the console'}", flush=True)
            return 1
        return 0 if exit_code == 0 and not failed and (passed or args.mode == "bench") else 1


if __name__ == "__main__":
    sys.exit(main())
