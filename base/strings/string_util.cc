#include "base/strings/string_util.h"
