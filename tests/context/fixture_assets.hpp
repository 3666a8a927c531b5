// Asset tables generated from the test folders by the same tool as the embedded page.
#pragma once

#include "context/assets.hpp"

namespace quillbay::context::testing {

// tests/fixtures/page: a page document, one script, one style sheet and one SVG image.
AssetSet fixture_page_assets();

// tests/context/routes: files that tell the lookup fallbacks and the path decoding apart.
AssetSet routes_assets();

// tests/fixtures/stale_page: a page folder that still holds the hashed script and style sheet of
// an earlier build beside the current ones, and an image the page document does not name.
AssetSet stale_page_assets();

}  // namespace quillbay::context::testing
