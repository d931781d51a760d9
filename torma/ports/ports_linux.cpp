// Where COMn lives on Linux: the rules of rules.h, read afresh at each call.
#include "location.h"
#include "rules.h"
#include "trace.h"

namespace torma {

Location locate(int port) { return PortRules().locate(port, tracing()); }

std::string relocate(const Location &where) { return relocateLink(where); }

} // namespace torma
