// The stored text of the provider catalog.
#pragma once

#include <string_view>

namespace olnar::brelwick {

extern const std::string_view kProviderCatalogText;

}  // namespace olnar::brelwick
