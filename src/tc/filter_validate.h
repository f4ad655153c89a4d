#pragma once
// The options of a classifier object, by its kind.

#include <string_view>

#include "errors/errors.h"
#include "tc/tc.h"

namespace tc {

// "can't marshal <kind>: functionality not yet implemented" for a kind
// without an encoder.
errors::Result<Bytes> marshalFilterOptions(std::string_view kind, const Object& obj);

}  // namespace tc
