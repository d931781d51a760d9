// Where COMn lives on Linux: the rules of rules.h, read afresh at each call.
#include "brltty.h"
#include "ports.h"
#include "rules.h"
#include "trace.h"

namespace torma {

Location locate(int port) { return PortRules().locate(port, tracing()); }

std::string relocate(const Location &where) { return relocateLink(where); }

std::string vanishHint(const std::string &path) { return vanishHint(Roots{}, path); }

} // namespace torma
