// Names of the screen-access answers.
#include "permission/permission.h"

namespace dornak::permission {

std::string_view name(ScreenAccess access) { return access == ScreenAccess::Granted ? "granted" : "denied"; }

}  // namespace dornak::permission
