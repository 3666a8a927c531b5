#include "context/assets.hpp"

namespace quillbay::context {

// Lives beside the generated table so that quillbay_context itself carries no page.
AssetResponse serve_asset(std::string_view request_path) {
  return serve_asset(embedded_asset_set(), request_path);
}

}  // namespace quillbay::context
