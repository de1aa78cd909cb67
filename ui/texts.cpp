#include "ui/texts.h"

#include "ui/toolkit.h"

const char* LocalText::In(int language) const
{
    if (language < 0 || language >= LANGUAGE_COUNT)
        return nullptr;
    return text[language];
}

void ShowMessage(const LocalMessage& message, int language)
{
    const char* title = message.title.In(language);
    const char* text = message.message.In(language);
    if (!title || !text)
        return;
    MessagePopup(title, text);
}
