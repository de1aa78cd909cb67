// The site page's texts in German, English and French: the page's HTML is
// filled with them and its script reads them as JSON, in the language the
// browser asked for.
#pragma once

#include <string>
#include <string_view>

namespace quorel::web {

// The text `key` in `lang`; nullptr for an unknown key.
const char* PageText(std::string_view key, int lang);
// Every text of `lang` as one JSON object {"key": "text", ...}, each '<'
// written as \u003c so it may stand inside an HTML data block.
std::string PageTextsJson(int lang);
// `html` with {{lang}} replaced by the language's code, {{texts}} by
// PageTextsJson and {{key}} by the escaped text; an unknown key stays.
std::string FillPage(std::string_view html, int lang);

}  // namespace quorel::web
