/*
 * Asks Windows for what the port report needs and hands it over as plain UTF-8 data. SystemFacts
 * answers three separate questions: which ports the drivers have registered, which devices are
 * ports or lack a driver, and what happens when one port is opened. It keeps nothing between
 * calls, so each answer is a fresh look and the calls need no order. A list or property that
 * cannot be read comes back empty, without an error.
 */
#include "winportsfacts_win32.h"
#include "utf16.h"

#include <cfgmgr32.h>
#include <setupapi.h>

namespace winports {
namespace {

// The setup class Ports (COM & LPT), as devguid.h has it.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Its value is 28, the number under which the report explains a missing driver.
constexpr unsigned kNoDriver = CM_PROB_FAILED_INSTALL;

std::wstring withoutTrailingNuls(std::wstring text)
{
    // Cuts at the first NUL; the size bounds the search, so a text without one stays whole.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// A string property of a device; for a list (the hardware ids) its first entry.
std::string property(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD which)
{
    // Zeroed, with room for one wchar_t withheld from the call, so that the text ends in a NUL
    // even if the stored one does not. A value too long for the buffer makes the call fail and
    // reads as empty.
    wchar_t buffer[512] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, which, nullptr, reinterpret_cast<BYTE *>(buffer),
                                           sizeof buffer - sizeof(wchar_t), nullptr))
        return {};
    return utf16::utf8(withoutTrailingNuls(buffer));
}

// PortName of the device's hardware key: "COM3", "LPT1"; "" when it has none.
std::string portName(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t buffer[64] = {};
    DWORD type = 0, size = sizeof buffer - sizeof(wchar_t);
    const LSTATUS status = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? utf16::utf8(withoutTrailingNuls(buffer)) : std::string();
}

std::string windowsReason(DWORD error)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in `text`, hence the
    // cast, and LocalFree releases it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring reason = n > 0 && text ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    // System messages usually end in a full stop and a line break; without them the number follows
    // on the same line: on a German Windows, error 5 gives "Zugriff verweigert (Fehler 5)".
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ' || reason.back() == L'.'))
        reason.pop_back();
    return (reason.empty() ? std::string() : utf16::utf8(reason) + " ") + "(Fehler " + std::to_string(error) + ")";
}

class SystemFacts : public Facts
{
public:
    std::vector<SerialCommEntry> serialComm() override
    {
        std::vector<SerialCommEntry> entries;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return entries;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256] = {}, data[64] = {};
            // Set afresh for each value, as the call overwrites both lengths. nameLength counts
            // characters, size counts bytes.
            DWORD nameLength = 255, type = 0, size = sizeof data - sizeof(wchar_t);
            const LSTATUS status = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE *>(data), &size);
            if (status == ERROR_NO_MORE_ITEMS)
                break;
            if (status == ERROR_SUCCESS && type == REG_SZ)
                entries.push_back({utf16::utf8(std::wstring(name, nameLength)), utf16::utf8(withoutTrailingNuls(data))});
        }
        RegCloseKey(key);
        return entries;
    }

    // The devices of the class Ports, and USB devices that have no driver (an adapter whose
    // driver is missing is not a port yet).
    std::vector<Device> devices() override
    {
        std::vector<Device> found;
        const HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE)
            return found;
        SP_DEVINFO_DATA data{};
        // SetupAPI refuses the structure unless its size is filled in first.
        data.cbSize = sizeof data;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
            ULONG status = 0, problem = 0;
            // The problem number counts only while DN_HAS_PROBLEM is set; otherwise the device is
            // reported with 0, no problem.
            if (CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0) != CR_SUCCESS || !(status & DN_HAS_PROBLEM))
                problem = 0;
            Device device;
            device.hardwareId = property(set, data, SPDRP_HARDWAREID);
            const bool port = IsEqualGUID(data.ClassGuid, kPortsClass);
            if (!port && !(problem == kNoDriver && device.hardwareId.rfind("USB\\", 0) == 0))
                continue;
            device.name = property(set, data, SPDRP_FRIENDLYNAME);
            if (device.name.empty())
                device.name = property(set, data, SPDRP_DEVICEDESC);
            device.port = portName(set, data);
            device.problem = problem;
            found.push_back(device);
        }
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }

    OpenAttempt open(int port) override
    {
        const std::wstring path = L"\\\\.\\COM" + std::to_wstring(port);
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // What opens but has no line settings is no serial port (a file or another device
            // under that name).
            DCB settings{};
            settings.DCBlength = sizeof settings;
            const bool serial = GetCommState(handle, &settings);
            // Read before CloseHandle, which may set another error.
            const DWORD error = GetLastError();
            CloseHandle(handle);
            if (serial)
                return {OpenResult::Opens, {}};
            return {OpenResult::Failed, "kein serieller Anschluss: " + windowsReason(error)};
        }
        const DWORD error = GetLastError();
        // A COM port that another program has open answers with "access denied".
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return {OpenResult::Held, {}};
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return {OpenResult::Missing, {}};
        return {OpenResult::Failed, windowsReason(error)};
    }
};

} // namespace

std::unique_ptr<Facts> systemFacts()
{
    return std::make_unique<SystemFacts>();
}

} // namespace winports
