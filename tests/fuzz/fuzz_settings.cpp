// The settings text of OPENCOM and the port names of ports files and TORMA_COM<n>: whatever
// is accepted prints back as it was written, so nothing but the one spelling is taken.
#include "fuzzcheck.h"
#include "settings.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    if (const auto s = torma::parseSettings(text)) {
        const std::string back = torma::settingsText(*s);
        std::string_view written = text;
        if (written.ends_with(':'))
            written.remove_suffix(1);
        check(back == written, "a parsed settings text prints back as it was written", text);
        check(s->port >= 1 && s->port <= 255 && s->dataBits >= 5 && s->dataBits <= 8 && s->stopBits >= 1
                  && s->stopBits <= 2,
              "a parsed settings text holds values in range", text);
        const auto again = torma::parseSettings(back);
        check(again && *again == *s, "a printed settings text parses to the same settings", text);
    }

    if (const auto port = torma::parsePortName(text)) {
        check("COM" + std::to_string(*port) == text, "a parsed port name prints back as it was written", text);
        check(*port >= 1 && *port <= 255, "a parsed port number is from 1 to 255", text);
    }
    return 0;
}
