// Start-up, the language of every text, the shell's callbacks.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "tests/support/program_fixture.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/texts.h"

namespace fs = std::filesystem;

namespace {

std::string BuildDir()
{
    const char* dir = std::getenv("QUOREL_BUILD_DIR");
    return dir != nullptr ? dir : ".";
}

fs::path FreshDirectory(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Runs a copy of the program binary from `dir` and returns its exit status.
int RunProgramFrom(const fs::path& dir)
{
    fs::copy_file(BuildDir() + "/quorel", dir / "quorel", fs::copy_options::overwrite_existing);
    const std::string command = "QT_QPA_PLATFORM=offscreen '" + (dir / "quorel").string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

TEST(StartUp, MissingPanelFileEndsWithMinusOne)
{
    const fs::path dir = FreshDirectory("quorel-no-uir");
    EXPECT_EQ(RunProgramFrom(dir), 255);  // -1 as an exit status
    fs::remove_all(dir);
}

TEST(StartUp, PanelFileWithoutThePanelsEndsWithMinusOne)
{
    const fs::path dir = FreshDirectory("quorel-empty-uir");
    std::ofstream(dir / "Quorel.uir") << "not a resource file";
    EXPECT_EQ(RunProgramFrom(dir), 255);
    fs::remove_all(dir);
}

class ShellTest : public ProgramTest {
protected:
    std::string Menu(int item)
    {
        char text[64];
        GetMenuBarAttribute(menuBar, item, ATTR_MENU_NAME, text, sizeof text);
        return text;
    }
    std::string Label(int panel, int control)
    {
        char text[64];
        GetCtrlAttribute(panel, control, ATTR_LABEL_TEXT, text, sizeof text);
        return text;
    }
    std::string Value(int panel, int control)
    {
        char text[64];
        GetCtrlVal(panel, control, text, sizeof text);
        return text;
    }
    std::string Header(int panel, int control, int column)
    {
        char text[64];
        GetTableColumnAttribute(panel, control, column, ATTR_LABEL_TEXT, text, sizeof text);
        return text;
    }
    std::string Title(int panel)
    {
        char text[64];
        GetPanelAttribute(panel, ATTR_TITLE, text, sizeof text);
        return text;
    }
    void StoreLanguage(const char* value) { RegWriteString(REGKEY_HKCU, SETTINGS_KEY, LANGUAGE_VALUE, value); }
};

TEST_F(ShellTest, MissingPicturesStillStart)
{
    const fs::path dir = FreshDirectory("quorel-no-images");
    fs::copy_file(BuildDir() + "/Quorel.uir", dir / "Quorel.uir");
    SetDataDirectory(dir.c_str());
    StartProgram();
    EXPECT_EQ(connectBitmap, 0);
    EXPECT_EQ(closeBitmap, 0);
    EXPECT_EQ(Menu(MENU_QUIT), "Quit");
    fs::remove_all(dir);
}

TEST_F(ShellTest, StartsUnconnectedWithPicturesLoaded)
{
    StartProgram();
    for (int bitmap : {connectBitmap, signalBitmaps[1], signalBitmaps[2], signalBitmaps[3], signalBitmaps[4], openBitmap, closeBitmap})
        EXPECT_GT(bitmap, 0);
    for (int button : {MAIN_CLOSE, MAIN_NETWORK, MAIN_CHANGE_NAME, MAIN_RESET_LOG, MAIN_UPDATE_LOG}) {
        int dimmed = 0;
        GetCtrlAttribute(mainPanel, button, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 1) << button;
    }
    int visible = 0, readOnly = 0;
    GetPanelAttribute(mainPanel, ATTR_VISIBLE, &visible);
    GetCtrlAttribute(networkPanel, NETWORK_MAC, ATTR_NO_EDIT_TEXT, &readOnly);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(readOnly, 1);
}

TEST_F(ShellTest, StartUpWritesTheDefaultWebPinOnlyWhenAbsent)
{
    StartProgram();
    char pin[27] = "";
    EXPECT_EQ(RegReadString(REGKEY_HKCU, SETTINGS_KEY, DEFAULT_WEB_PIN_VALUE, pin, sizeof pin, nullptr), 0);
    EXPECT_STREQ(pin, "7351");
    ShutDownProgram();

    RegWriteString(REGKEY_HKCU, SETTINGS_KEY, DEFAULT_WEB_PIN_VALUE, "2468");
    StartProgram();
    EXPECT_EQ(RegReadString(REGKEY_HKCU, SETTINGS_KEY, DEFAULT_WEB_PIN_VALUE, pin, sizeof pin, nullptr), 0);
    EXPECT_STREQ(pin, "2468");

    const std::string overlong(40, '9');  // unusable, but the operator's own
    RegWriteString(REGKEY_HKCU, SETTINGS_KEY, DEFAULT_WEB_PIN_VALUE, overlong.c_str());
    ShutDownProgram();
    StartProgram();
    char kept[64] = "";
    EXPECT_EQ(RegReadString(REGKEY_HKCU, SETTINGS_KEY, DEFAULT_WEB_PIN_VALUE, kept, sizeof kept, nullptr), 0);
    EXPECT_EQ(std::string(kept), overlong);
}

TEST_F(ShellTest, StoredLanguageIsChosenAtStartUp)
{
    const struct {
        const char* stored;  // nullptr: nothing stored
        int language;
    } cases[] = {
        {nullptr, LANGUAGE_ENGLISH},
        {"FR", LANGUAGE_FRENCH},
        {"DE", LANGUAGE_GERMAN},
        {"de", LANGUAGE_ENGLISH},
        {"DE and FR", LANGUAGE_FRENCH},
        {"FR EN", LANGUAGE_FRENCH},
        {"xxxxxxxxxxxxxxxxxDE", LANGUAGE_GERMAN},   // 19 characters: read
        {"xxxxxxxxxxxxxxxxxxFR", LANGUAGE_ENGLISH}, // 20 characters: too long
        {"none", LANGUAGE_ENGLISH},
    };
    for (const auto& c : cases) {
        ClearStoredSettings();
        if (c.stored != nullptr) StoreLanguage(c.stored);
        language = LANGUAGE_ENGLISH;
        Choose_Stored_Language();
        EXPECT_EQ(language, c.language) << (c.stored ? c.stored : "(nothing)");
    }
}

TEST_F(ShellTest, StoredValueThatIsNotAStringMeansEnglish)
{
    fs::create_directories(fs::path(StoredSettingsPath()).parent_path());
    std::ofstream(StoredSettingsPath()) << "[General]\nLanguage=FR, DE\n";  // a list, not a string
    language = LANGUAGE_ENGLISH;
    Choose_Stored_Language();
    EXPECT_EQ(language, LANGUAGE_ENGLISH);
}

TEST_F(ShellTest, GermanSettingStartsTheProgramInGerman)
{
    StoreLanguage("DE");
    StartProgram();
    EXPECT_EQ(language, LANGUAGE_GERMAN);
    EXPECT_EQ(Menu(MENU_PROJECT), "Projekt");
    EXPECT_EQ(Menu(MENU_SETTINGS), "Einstellungen");
    EXPECT_EQ(Label(mainPanel, MAIN_CONNECT), "HARDWARE ÖFFNEN");
}

TEST_F(ShellTest, MenuChoicesStoreAndApplyTheLanguage)
{
    StartProgram();
    const struct {
        int item;
        const char* stored;
        int language;
        const char* project;
        const char* close;
        const char* header4;
        const char* humidity;
        const char* deviceTitle;
        const char* pinText;
    } cases[] = {
        {MENU_FRENCH, "FR", 2, "Projet", "FERMER", "D", "HR", "Sélectionner appareil", "PIN pour accés web"},
        {MENU_GERMAN, "DE", 0, "Projekt", "SCHLIEßEN", "E", "RH", "Gerät auswählen", "PIN für Webzugriff"},
        {MENU_ENGLISH, "EN", 1, "Project", "CLOSE", "E", "RH", "Select device", "PIN for web access"},
        {MENU_ENGLISH, "EN", 1, "Project", "CLOSE", "E", "RH", "Select device", "PIN for web access"},
    };
    for (const auto& c : cases) {
        Menu_Select(menuBar, c.item, nullptr, mainPanel);
        EXPECT_EQ(language, c.language);
        char stored[20] = "";
        EXPECT_EQ(RegReadString(REGKEY_HKCU, SETTINGS_KEY, LANGUAGE_VALUE, stored, sizeof stored, nullptr), 0);
        EXPECT_STREQ(stored, c.stored);
        EXPECT_EQ(Menu(MENU_PROJECT), c.project);
        EXPECT_EQ(Label(mainPanel, MAIN_CLOSE), c.close);
        EXPECT_EQ(Header(mainPanel, MAIN_EVENT_TABLE, 4), c.header4);
        EXPECT_EQ(Label(mainPanel, MAIN_HUMIDITY), c.humidity);
        EXPECT_EQ(Label(mainPanel, MAIN_TEMPERATURE), "Temp.");
        EXPECT_EQ(Title(devicePanel), c.deviceTitle);
        EXPECT_EQ(Value(networkPanel, NETWORK_PIN_TEXT), c.pinText);
    }
}

TEST_F(ShellTest, SwitchingLanguageChangesNoValueRowOrDimmedState)
{
    StartProgram();
    SetCtrlVal(mainPanel, MAIN_DEVICE_NAME, "Station 4");
    SetCtrlVal(mainPanel, MAIN_FIELD_B, 2.5);
    SetCtrlAttribute(mainPanel, MAIN_CLOSE, ATTR_DIMMED, 0);
    InsertTableRows(mainPanel, MAIN_EVENT_TABLE, VAL_APPEND, 3, VAL_USE_MASTER_CELL_TYPE);
    InsertTableRows(networkPanel, NETWORK_TABLE, VAL_APPEND, 2, VAL_USE_MASTER_CELL_TYPE);

    Menu_Select(menuBar, MENU_FRENCH, nullptr, mainPanel);

    double field = 0;
    int rows = 0, networkRows = 0, closeDimmed = 1, updateDimmed = 0;
    GetCtrlVal(mainPanel, MAIN_FIELD_B, &field);
    GetNumTableRows(mainPanel, MAIN_EVENT_TABLE, &rows);
    GetNumTableRows(networkPanel, NETWORK_TABLE, &networkRows);
    GetCtrlAttribute(mainPanel, MAIN_CLOSE, ATTR_DIMMED, &closeDimmed);
    GetCtrlAttribute(mainPanel, MAIN_UPDATE_LOG, ATTR_DIMMED, &updateDimmed);
    EXPECT_EQ(Value(mainPanel, MAIN_DEVICE_NAME), "Station 4");
    EXPECT_EQ(field, 2.5);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(networkRows, 2);
    EXPECT_EQ(closeDimmed, 0);
    EXPECT_EQ(updateDimmed, 1);
}

TEST_F(ShellTest, AboutBoxIsTitledWithTheItemTextInEachLanguage)
{
    StartProgram();
    const struct {
        int item;
        const char* title;
    } cases[] = {{MENU_GERMAN, "Über das Programm"}, {MENU_ENGLISH, "About"}, {MENU_FRENCH, "Le logiciel"}};
    for (const auto& c : cases) {
        Menu_Select(menuBar, c.item, nullptr, mainPanel);
        popups.clear();
        Menu_Select(menuBar, MENU_ABOUT, nullptr, mainPanel);
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(popups[0].title, c.title);
        EXPECT_NE(popups[0].message.find("Version 1.20.02.22"), std::string::npos);
    }
}

TEST_F(ShellTest, DialogButtonsRecordTheirRequests)
{
    StartProgram();
    const struct {
        int panel;
        int control;
        int deviceCode;
        int networkCode;
    } cases[] = {
        {devicePanel, DEVICE_SELECT, 3, -1},   {devicePanel, DEVICE_LIST, 3, -1},
        {devicePanel, DEVICE_CANCEL, 4, -1},   {networkPanel, NETWORK_UPDATE, -1, 2},
        {networkPanel, NETWORK_CLOSE, -1, 3},  {networkPanel, NETWORK_STATIC_IP, -1, 22},
        {networkPanel, NETWORK_OPEN_WEB, -1, 23}, {networkPanel, NETWORK_SAVE_NTP, -1, 28},
        {networkPanel, NETWORK_CHANGE_PIN, -1, 30}, {networkPanel, NETWORK_PIN, -1, -1},
        {mainPanel, MAIN_CONNECT, -1, -1},
    };
    for (const auto& c : cases) {
        deviceRequest = networkRequest = NO_REQUEST;
        Buttons(c.panel, c.control, EVENT_COMMIT, nullptr, 0, 0);
        EXPECT_EQ(deviceRequest, c.deviceCode) << c.control;
        EXPECT_EQ(networkRequest, c.networkCode) << c.control;
        Buttons(c.panel, c.control, EVENT_GOT_FOCUS, nullptr, 0, 0);
    }
    deviceRequest = networkRequest = NO_REQUEST;
    Buttons(networkPanel, NETWORK_SAVE_NTP, EVENT_COMMIT, nullptr, 0, 0);
    Buttons(networkPanel, NETWORK_STATIC_IP, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(networkRequest, 22);  // the later request replaces the earlier one

    Devi_Panel(devicePanel, EVENT_CLOSE, nullptr, 0, 0);
    Netw_Panel(networkPanel, EVENT_CLOSE, nullptr, 0, 0);
    EXPECT_EQ(deviceRequest, 4);
    EXPECT_EQ(networkRequest, 3);
}

TEST_F(ShellTest, QuitAndTheCloseBoxEndTheLoopAfterThePass)
{
    StartProgram();
    Menu_Select(menuBar, 4, nullptr, mainPanel);  // not a command
    Main_Panel(mainPanel, EVENT_GOT_FOCUS, nullptr, 0, 0);
    EXPECT_TRUE(running);
    Menu_Select(menuBar, MENU_QUIT, nullptr, mainPanel);
    EXPECT_FALSE(running);

    running = true;
    Main_Panel(mainPanel, EVENT_CLOSE, nullptr, 0, 0);
    EXPECT_FALSE(running);
    int visible = 0;
    GetPanelAttribute(mainPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);  // the window stays until the program stops
}

}  // namespace
