#include "ui/texts.h"

#include "ui/toolkit.h"

const char* LocalText::In(int lang) const
{
    if (lang < 0 || lang >= LANGUAGE_COUNT)
        return nullptr;
    return text[lang];
}

void ShowMessage(const LocalMessage& message, int lang)
{
    const char* title = message.title.In(lang);
    const char* text = message.message.In(lang);
    if (!title || !text)
        return;
    MessagePopup(title, text);
}
