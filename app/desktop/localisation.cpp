// The language of every text: the stored choice and applying it.
#include <cstring>

#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "network/network.h"
#include "ui/ids.h"
#include "ui/static_texts.h"
#include "ui/system.h"
#include "ui/toolkit.h"

namespace {

inline constexpr int STORED_LANGUAGE_BUFFER = 20;

int PanelHandle(int panelResource)
{
    switch (panelResource) {
    case MAIN: return mainPanel;
    case DEVICE: return devicePanel;
    case NETWORK: return networkPanel;
    default: return 0;
    }
}

void Apply(const StaticText& entry, const char* text)
{
    const int panel = PanelHandle(entry.panelResource);
    switch (entry.kind) {
    case TextKind::MenuTitle:
    case TextKind::MenuItem: SetMenuBarAttribute(menuBar, entry.id, ATTR_MENU_NAME, text); break;
    case TextKind::Label: SetCtrlAttribute(panel, entry.id, ATTR_LABEL_TEXT, text); break;
    case TextKind::Value: SetCtrlVal(panel, entry.id, text); break;
    case TextKind::PanelTitle: SetPanelAttribute(panel, ATTR_TITLE, text); break;
    case TextKind::ColumnHeader:
        SetTableColumnAttribute(panel, entry.id, entry.column, ATTR_LABEL_TEXT, text);
        break;
    }
}

}  // namespace

void Apply_Language()
{
    if (language < 0 || language >= LANGUAGE_COUNT) return;
    for (int i = 0; i < staticTextCount; ++i) Apply(staticTexts[i], staticTexts[i].text.In(language));
}

int Stored_Language(const char* stored, int fallback)
{
    // Every search runs, so the last match wins: FR over EN over DE.
    int chosen = fallback;
    if (std::strstr(stored, "DE") != nullptr) chosen = LANGUAGE_GERMAN;
    if (std::strstr(stored, "EN") != nullptr) chosen = LANGUAGE_ENGLISH;
    if (std::strstr(stored, "FR") != nullptr) chosen = LANGUAGE_FRENCH;
    return chosen;
}

void Choose_Stored_Language()
{
    // The stored value must fit 20 bytes with its NUL; anything longer, or
    // not a string, counts as unreadable and keeps English.
    char stored[STORED_LANGUAGE_BUFFER] = {};
    int size = 0;
    if (RegReadString(REGKEY_HKCU, SETTINGS_KEY, LANGUAGE_VALUE, stored, STORED_LANGUAGE_BUFFER, &size) < 0) {
        language = LANGUAGE_ENGLISH;
    }
    stored[STORED_LANGUAGE_BUFFER - 1] = '\0';
    language = Stored_Language(stored, language);
}
