/*
 * Defines the control descriptions a screen reader hears and hands a message's title and text,
 * picked for one language, to the modal popup.
 */
#include "ui/texts.h"

#include "ui/toolkit.h"

const LocalText NO_READING_DESCRIPTION{{"kein Messwert", "no reading", "aucune mesure"}};
const LocalText OUT_OF_RANGE_DESCRIPTION{{"außerhalb des Bereichs", "out of range", "hors plage"}};
const LocalText LED_ON_DESCRIPTION{{"an", "on", "allumé"}};
const LocalText LED_OFF_DESCRIPTION{{"aus", "off", "éteint"}};

void ShowMessage(const LocalMessage& message, int lang)
{
    const char* title = message.title.In(lang);
    const char* text = message.message.In(lang);
    // Both strings are checked before the popup, so a half-filled box never appears.
    if (!title || !text)
        return;
    MessagePopup(title, text);
}
