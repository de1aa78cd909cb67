// The page's own files, compiled into the program (web/page/, embedded by
// web/embed.cmake at build time), so nothing is fetched at run time.
#pragma once

#include <string_view>

namespace quorel::web::assets {

extern const std::string_view kIndexHtml;  // with {{...}} for the texts (FillPage)
extern const std::string_view kSiteCss;
extern const std::string_view kSiteJs;
extern const std::string_view kIconSvg;

}  // namespace quorel::web::assets
