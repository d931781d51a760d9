// What torma-ports.exe prints on Windows: COM1 to COM9 and every COM port above them, each with
// what Windows has there (the device's name, its USB id, its driver's problem and the fix), then
// the serial adapters that have no COM number. The facts come from a source that Windows fills
// (winportsfacts_win32.cpp) and tests fake; everything here is plain C++. The texts are German,
// as the program's are.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace winports {

// A value of the registry's HARDWARE\DEVICEMAP\SERIALCOMM: a serial port whose driver runs.
struct SerialCommEntry
{
    std::string device; // the value's name, the driver's device: "\Device\Serial0", "\Device\VCP0"
    std::string port;   // its data: "COM3"
};

// A device that SetupAPI lists now: one of the class Ports, or one with no driver at all.
struct Device
{
    std::string name;       // the friendly name, else the description: "USB-SERIAL CH340 (COM3)"
    std::string hardwareId; // the first hardware id: "USB\VID_1A86&PID_7523&REV_0264"
    std::string port;       // PortName of its device key ("COM3", "LPT1"), "" when it has none
    unsigned problem = 0;   // CM_Get_DevNode_Status's problem code where DN_HAS_PROBLEM, else 0
};

enum class OpenResult { Opens, Held, Missing, Failed };

struct OpenAttempt
{
    OpenResult result = OpenResult::Failed;
    std::string reason; // Windows' text and number, for Failed
};

// Where the report's facts come from.
class Facts
{
public:
    virtual ~Facts() = default;
    virtual std::vector<SerialCommEntry> serialComm() = 0;
    virtual std::vector<Device> devices() = 0;
    // Opens \\.\COMn and closes it at once. Opening raises DTR (and RTS on many drivers), which
    // resets some boards: called only when the user asked for it.
    virtual OpenAttempt open(int port) = 0;
};

struct UsbId
{
    unsigned vendor = 0, product = 0;
    bool operator==(const UsbId &) const = default;
};

// The VID_xxxx&PID_xxxx of a hardware id ("USB\VID_0403&PID_6001", "FTDIBUS\VID_0403+PID_6001+..."),
// or {0, 0} when it has none.
UsbId usbId(const std::string &hardwareId);

// "1A86:7523".
std::string usbIdText(UsbId id);

// What Device Manager's problem code means, in one German sentence.
std::string problemMeaning(unsigned problem);

// What to do about the problem, for a device of this USB id; "" where only Device Manager can say.
std::string problemFix(unsigned problem, UsbId id);

// Writes the table and the notes below it; tries to open each port only when `open` is set.
void report(std::ostream &out, Facts &facts, bool open);

} // namespace winports
