#include "history/texts.h"

namespace quorel::history {

std::string Arg(const char* text, const std::string& arg)
{
    std::string out = text != nullptr ? text : "";
    for (std::size_t at = out.find("%1"); at != std::string::npos; at = out.find("%1", at + arg.size()))
        out.replace(at, 2, arg);
    return out;
}

}  // namespace quorel::history
