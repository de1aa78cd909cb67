#include "publish/texts.h"

namespace quorel::publish {

const char* Pick(int language, const char* de, const char* en, const char* fr)
{
    switch (language) {
    case kGerman: return de;
    case kFrench: return fr;
    default: return en;
    }
}

}  // namespace quorel::publish
