// The network dialog on the fake instrument: what each pass sends and shows,
// the operator's requests, the scan table, the join and the ways the dialog
// ends.
#include <gtest/gtest.h>

#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/main_loop.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "app/desktop/shell.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "tests/support/fake_backend.h"
#include "device/port.h"
#include "network/network.h"
#include "tests/support/network_support.h"
#include "tests/support/program_fixture.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/toolkit.h"

namespace {

using Commands = std::vector<std::string>;

const Commands detailCommands{"RID", "HST", "LIP", "GIP", "SUB", "DNS", "MAC", "RNTP1", "RNTP2", "RNTP3", "RPIN"};

Commands Join(Commands a, const Commands& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int IntVal(int panel, int control)
{
    int value = -1;
    GetCtrlVal(panel, control, &value);
    return value;
}

std::string TextVal(int panel, int control)
{
    char text[256] = {};
    GetCtrlVal(panel, control, text, sizeof text);
    return text;
}

int Attribute(int panel, int control, UiAttribute attribute)
{
    int value = -1;
    GetCtrlAttribute(panel, control, attribute, &value);
    return value;
}

bool Dimmed(int panel, int control) { return Attribute(panel, control, ATTR_DIMMED) == 1; }

class NetworkDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestConfigDirectory();  // the settings store of this process, before Qt looks for it
        Reset_Application_State();
        ASSERT_TRUE(LoadNetworkPanels()) << "panels or pictures missing in QUOREL_BUILD_DIR";
        fake.Install();
        // A pass of the dialog ends with its 25 ms pause: that is where the
        // operator acts. The transaction's 5 ms polls and the join's pause
        // only advance the clock.
        SetSleepHook([this](int ms) {
            fake.AdvanceMs(ms);
            if (ms == LOOP_PAUSE_MS) PassEnded();
        });
        fake.responder = [this](const std::string& command) {
            sentAt.push_back(fake.NowMs());
            return module.Reply(command);
        };
        SetPopupResponder([this](const PopupRequest& request) {
            popups.push_back(request);
            return promptAnswer;
        });
        SetUrlOpenerHook([this](const char* url) { urls.emplace_back(url); });
        Open_Device(0);
        ASSERT_NE(ftHandle, nullptr);
        for (int button : {MAIN_CONNECT, MAIN_CLOSE, MAIN_NETWORK}) SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 0);
    }

    void TearDown() override
    {
        fake.ClearFailures();
        Close_Device();
        SetPopupResponder(nullptr);
        SetUrlOpenerHook(nullptr);
        fake.Uninstall();
        DiscardNetworkPanels();
        Reset_Application_State();
    }

    // Runs the dialog for at most `passes` passes; `atPass(n)` acts at the
    // end of pass n, and after the last one the dialog is closed.
    void RunDialog(int passes, std::function<void(int)> operatorAction = {})
    {
        passLimit = passes;
        atPass = std::move(operatorAction);
        EXPECT_EQ(Network(mainPanel, MAIN_NETWORK, EVENT_COMMIT, nullptr, 0, 0), 0);
    }

    void PassEnded()
    {
        ++pass;
        passStart.push_back(fake.commands.size());
        if (atPass) atPass(pass);
        if (pass >= passLimit) networkRequest = NETWORK_CLOSE;
    }

    // The commands of pass n (from 1); the last pass runs to the end.
    Commands PassCommands(int n) const
    {
        const std::size_t from = n == 1 ? 0 : passStart.at(static_cast<std::size_t>(n) - 2);
        const std::size_t to =
            static_cast<std::size_t>(n) <= passStart.size() ? passStart.at(static_cast<std::size_t>(n) - 1)
                                                            : fake.commands.size();
        return Commands(fake.commands.begin() + static_cast<long>(from), fake.commands.begin() + static_cast<long>(to));
    }

    Commands CommandsAfterPass(int n) const
    {
        return Commands(fake.commands.begin() + static_cast<long>(passStart.at(static_cast<std::size_t>(n) - 1)),
                        fake.commands.end());
    }

    int PromptCount() const
    {
        int count = 0;
        for (const PopupRequest& popup : popups) count += popup.isPrompt ? 1 : 0;
        return count;
    }

    FakeInstrument fake;
    NetworkModule module;
    std::vector<long long> sentAt;  // virtual time of each command, as fake.commands
    std::vector<PopupRequest> popups;
    PopupAnswer promptAnswer;
    std::vector<std::string> urls;
    int pass = 0;
    int passLimit = 0;
    std::vector<std::size_t> passStart;  // commands sent before pass n + 1 began
    std::function<void(int)> atPass;
};

const Commands firstPass = Join(Join({"NS", "WEB"}, detailCommands), {"SCAN"});

// ---- passes -------------------------------------------------------------------------

TEST_F(NetworkDialog, FirstPassReadsEverythingAndScansLaterPassesPollStatusOnly)
{
    bool dimmedWhileOpen = false;
    int visibleWhileOpen = 0;
    RunDialog(3, [&](int n) {
        if (n != 1) return;
        dimmedWhileOpen = Dimmed(mainPanel, MAIN_CONNECT) && Dimmed(mainPanel, MAIN_CLOSE) &&
                          Dimmed(mainPanel, MAIN_NETWORK);
        GetPanelAttribute(networkPanel, ATTR_VISIBLE, &visibleWhileOpen);
    });

    EXPECT_EQ(PassCommands(1), firstPass);
    EXPECT_EQ(PassCommands(2), (Commands{"NS", "WEB"}));
    EXPECT_EQ(PassCommands(3), (Commands{"NS", "WEB"}));
    EXPECT_TRUE(dimmedWhileOpen);
    EXPECT_EQ(visibleWhileOpen, 1);

    EXPECT_EQ(TextVal(networkPanel, NETWORK_WLAN_STATUS), "CONNECTED");
    EXPECT_EQ(TextVal(networkPanel, NETWORK_WEB_STATUS), "ONLINE");
    EXPECT_EQ(Attribute(networkPanel, NETWORK_WEB_LED, ATTR_CTRL_VAL), 1);
    EXPECT_EQ(TextVal(networkPanel, NETWORK_SSID), "HomeNet");
    EXPECT_EQ(TextVal(networkPanel, NETWORK_HOSTNAME), "quorel-7");
    EXPECT_EQ(TextVal(networkPanel, NETWORK_MAC), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(TextVal(networkPanel, NETWORK_NTP_1), "pool.ntp.org");
    EXPECT_EQ(TextVal(networkPanel, NETWORK_NTP_3), "ptbtime1.ptb.de");
    EXPECT_EQ(TextVal(networkPanel, NETWORK_PIN), "1234");
    const int expected[16] = {192, 168, 1, 20, 192, 168, 1, 1, 255, 255, 255, 0, 192, 168, 1, 2};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(IntVal(networkPanel, NETWORK_LOCAL_IP_1 + i), expected[i]) << "field " << i;

    // Closed with the instrument still open.
    int visible = -1;
    GetPanelAttribute(networkPanel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(networkRequest, NO_REQUEST);
    for (int button : {MAIN_CONNECT, MAIN_CLOSE, MAIN_NETWORK}) EXPECT_FALSE(Dimmed(mainPanel, button)) << button;
}

TEST_F(NetworkDialog, NonCommitEventDoesNothing)
{
    EXPECT_EQ(Network(mainPanel, MAIN_NETWORK, EVENT_GOT_FOCUS, nullptr, 0, 0), 0);
    EXPECT_TRUE(fake.commands.empty());
    EXPECT_FALSE(Dimmed(mainPanel, MAIN_CONNECT));
}

TEST_F(NetworkDialog, StatusLineDecidesWlanState)
{
    const struct {
        const char* status;
        bool connected;
    } cases[] = {
        {"CONNECTED", true},     {"C0000000D", true},     {"CONNECTE", false},
        {"DISCONNECTED", false}, {"c0000000D", false},    {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        module.status = c.status;
        // Show the opposite first: the first status of the dialog sets both.
        SetCtrlAttribute(networkPanel, NETWORK_WLAN_LED, ATTR_CTRL_VAL, c.connected ? 0 : 1);
        SetCtrlAttribute(networkPanel, NETWORK_STATIC_IP, ATTR_DIMMED, c.connected ? 1 : 0);
        fake.commands.clear();
        pass = 0;
        passStart.clear();
        RunDialog(2);
        EXPECT_EQ(Attribute(networkPanel, NETWORK_WLAN_LED, ATTR_CTRL_VAL), c.connected ? 1 : 0);
        EXPECT_EQ(Dimmed(networkPanel, NETWORK_STATIC_IP), !c.connected);
        EXPECT_EQ(TextVal(networkPanel, NETWORK_WLAN_STATUS), c.status);
        EXPECT_EQ(PassCommands(2), (Commands{"NS", "WEB"}));  // the same line again changes nothing
    }
}

TEST_F(NetworkDialog, DroppedWlanReadsDetailsAgainWithoutScan)
{
    RunDialog(4, [&](int n) {
        if (n == 2) {
            module.status = "DISCONNECTED";
            module.ssid = "OtherNet";
        }
    });
    EXPECT_EQ(PassCommands(3), Join({"NS", "WEB"}, detailCommands));
    EXPECT_EQ(PassCommands(4), (Commands{"NS", "WEB"}));
    EXPECT_EQ(Attribute(networkPanel, NETWORK_WLAN_LED, ATTR_CTRL_VAL), 0);
    EXPECT_TRUE(Dimmed(networkPanel, NETWORK_STATIC_IP));
    EXPECT_EQ(TextVal(networkPanel, NETWORK_SSID), "OtherNet");
}

TEST_F(NetworkDialog, WebServerOffline)
{
    module.web = "0";
    RunDialog(1);
    EXPECT_EQ(TextVal(networkPanel, NETWORK_WEB_STATUS), "OFFLINE");
    EXPECT_EQ(Attribute(networkPanel, NETWORK_WEB_LED, ATTR_CTRL_VAL), 0);
}

// ---- requests ----------------------------------------------------------------------

TEST_F(NetworkDialog, UpdateReadsEverythingAndScansInTheNextPass)
{
    RunDialog(3, [&](int n) {
        if (n == 1) networkRequest = NETWORK_UPDATE;
    });
    EXPECT_EQ(PassCommands(2), (Commands{"NS", "WEB"}));
    EXPECT_EQ(PassCommands(3), firstPass);
}

TEST_F(NetworkDialog, SaveNtpSendsNoNameForAnEmptyFieldThenReadsBackWithoutScan)
{
    RunDialog(3, [&](int n) {
        if (n != 1) return;
        SetCtrlVal(networkPanel, NETWORK_NTP_1, "a.example");
        SetCtrlVal(networkPanel, NETWORK_NTP_2, "");
        SetCtrlVal(networkPanel, NETWORK_NTP_3, "c.example");
        networkRequest = NETWORK_SAVE_NTP;
    });
    EXPECT_EQ(PassCommands(2), (Commands{"NS", "WEB", "WNTP1 a.example", "WNTP2 NO NAME", "WNTP3 c.example"}));
    EXPECT_EQ(PassCommands(3), Join({"NS", "WEB"}, detailCommands));
    EXPECT_EQ(TextVal(networkPanel, NETWORK_NTP_2), "NO NAME");
}

TEST_F(NetworkDialog, ControlCharacterInNtpNameIsRefusedAndNothingIsSent)
{
    bool crKept = false;
    RunDialog(3, [&](int n) {
        if (n != 1) return;
        SetCtrlVal(networkPanel, NETWORK_NTP_1, "a.example");
        SetCtrlVal(networkPanel, NETWORK_NTP_2, "evil\rRST");
        crKept = TextVal(networkPanel, NETWORK_NTP_2).find('\r') != std::string::npos;
        networkRequest = NETWORK_SAVE_NTP;
    });
    ASSERT_TRUE(crKept) << "the field dropped the CR; the refusal is not exercised";
    EXPECT_EQ(PassCommands(2), (Commands{"NS", "WEB"}));
    EXPECT_EQ(PassCommands(3), (Commands{"NS", "WEB"}));
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_FALSE(popups[0].isPrompt);
    EXPECT_EQ(TextVal(networkPanel, NETWORK_NTP_1), "a.example");  // the operator's text stays to be mended
}

TEST_F(NetworkDialog, ChangePinSendsTypedPinOrDefaultSetting)
{
    const struct {
        const char* typed;
        const char* stored;  // nullptr: no setting yet
        const char* expected;
    } cases[] = {
        {"", nullptr, "WPIN 7351"},
        {"", "4242", "WPIN 4242"},
        {"9876", "4242", "WPIN 9876"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        {
            QSettings settings("Kelmo", "Quorel");
            if (c.stored != nullptr) {
                settings.setValue(DEFAULT_WEB_PIN_VALUE, c.stored);
            } else {
                settings.remove(DEFAULT_WEB_PIN_VALUE);
            }
            settings.sync();
        }
        fake.commands.clear();
        pass = 0;
        passStart.clear();
        RunDialog(2, [&](int n) {
            if (n != 1) return;
            SetCtrlVal(networkPanel, NETWORK_PIN, c.typed);
            networkRequest = NETWORK_CHANGE_PIN;
        });
        EXPECT_EQ(PassCommands(2), (Commands{"NS", "WEB", c.expected}));
        char stored[32] = {};
        EXPECT_EQ(RegReadString(REGKEY_HKCU, SETTINGS_KEY, DEFAULT_WEB_PIN_VALUE, stored, sizeof stored, nullptr), 0);
        EXPECT_STREQ(stored, c.stored != nullptr ? c.stored : "7351");
    }
}

TEST_F(NetworkDialog, StaticIpSendsTheSixteenOctetsThenReadsBack)
{
    const int octets[16] = {192, 168, 1, 50, 192, 168, 1, 1, 255, 255, 255, 0, 192, 168, 1, 1};
    RunDialog(3, [&](int n) {
        if (n != 1) return;
        for (int i = 0; i < 16; ++i) SetCtrlVal(networkPanel, NETWORK_LOCAL_IP_1 + i, octets[i]);
        networkRequest = NETWORK_STATIC_IP;
    });
    EXPECT_EQ(PassCommands(2),
              (Commands{"NS", "WEB", "FIX 192.168.1.50.192.168.1.1.255.255.255.0.192.168.1.1"}));
    EXPECT_EQ(PassCommands(3), Join({"NS", "WEB"}, detailCommands));
}

// An octet the instrument reports out of range shows as reported and is no
// value the operator chose: SET STATIC IP refuses with a message and sends
// nothing, and no page opens; "---" likewise.
TEST_F(NetworkDialog, StaticIpAndWebPagesRefuseAnOctetTheOperatorNeverChose)
{
    const struct {
        const char* name;
        std::function<void()> show;
    } cases[] = {
        {"reported 300", [] { SetCtrlVal(networkPanel, NETWORK_LOCAL_IP_4, 300); }},
        {"no value", [] { SetCtrlAttribute(networkPanel, NETWORK_LOCAL_IP_4, ATTR_NO_VALUE, 1); }},
    };
    for (const auto& c : cases) {
        for (int request : {NETWORK_STATIC_IP, NETWORK_OPEN_WEB}) {
            SCOPED_TRACE(std::string(c.name) + (request == NETWORK_STATIC_IP ? ", static IP" : ", web pages"));
            popups.clear();
            urls.clear();
            fake.commands.clear();
            pass = 0;
            passStart.clear();
            RunDialog(2, [&](int n) {
                if (n != 1) return;
                c.show();
                networkRequest = request;
            });
            EXPECT_EQ(PassCommands(2), (Commands{"NS", "WEB"}));
            EXPECT_TRUE(urls.empty());
            if (request == NETWORK_STATIC_IP) {
                ASSERT_EQ(popups.size(), 1u);
                EXPECT_FALSE(popups[0].isPrompt);
                EXPECT_NE(popups[0].message.find("0 to 255"), std::string::npos) << popups[0].message;
            }
        }
    }
}

TEST_F(NetworkDialog, OpenWebOpensAddressesWithAFirstOctetAboveZero)
{
    const struct {
        int octets[4];
        const char* url;  // nullptr: nothing opens
    } cases[] = {
        {{192, 168, 1, 20}, "http://192.168.1.20"},
        {{192, 168, 0, 20}, "http://192.168.0.20"},
        {{10, 0, 0, 0}, "http://10.0.0.0"},
        {{0, 0, 0, 0}, nullptr},
        {{0, 168, 1, 20}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url != nullptr ? c.url : "no page");
        urls.clear();
        fake.commands.clear();
        pass = 0;
        passStart.clear();
        RunDialog(3, [&](int n) {
            if (n != 1) return;
            for (int i = 0; i < 4; ++i) SetCtrlVal(networkPanel, NETWORK_LOCAL_IP_1 + i, c.octets[i]);
            networkRequest = NETWORK_OPEN_WEB;
        });
        EXPECT_EQ(urls, c.url != nullptr ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        EXPECT_EQ(PassCommands(2), (Commands{"NS", "WEB"}));  // nothing is read again
        EXPECT_EQ(PassCommands(3), (Commands{"NS", "WEB"}));
    }
}

// ---- the scan table ------------------------------------------------------------------

enum class Pic { None, Wifi1, Wifi2, Wifi3, Wifi4, Open, Close };

struct RowView {
    std::string c1, c2, c3;
    Pic signal;
    Pic security;
    std::string visibility;
    bool operator==(const RowView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RowView& r)
{
    return out << "{" << r.c1 << "|" << r.c2 << "|" << r.c3 << "|sig" << static_cast<int>(r.signal) << "|sec"
               << static_cast<int>(r.security) << "|" << r.visibility << "}";
}

Pic PicOf(int bitmap)
{
    const std::pair<int, Pic> known[] = {{signalBitmaps[1], Pic::Wifi1}, {signalBitmaps[2], Pic::Wifi2},
                                         {signalBitmaps[3], Pic::Wifi3}, {signalBitmaps[4], Pic::Wifi4},
                                         {openBitmap, Pic::Open},   {closeBitmap, Pic::Close}};
    for (const auto& [handle, pic] : known) {
        if (bitmap == handle) return pic;
    }
    return Pic::None;
}

std::string CellText(int column, int row)
{
    char text[128] = {};
    GetTableCellVal(networkPanel, NETWORK_TABLE, MakePoint(column, row), text, sizeof text);
    return text;
}

int CellInt(int column, int row, UiAttribute attribute)
{
    int value = -1;
    GetTableCellAttribute(networkPanel, NETWORK_TABLE, MakePoint(column, row), attribute, &value);
    return value;
}

std::vector<RowView> TableRows()
{
    int rows = 0;
    GetNumTableRows(networkPanel, NETWORK_TABLE, &rows);
    std::vector<RowView> views;
    for (int row = 1; row <= rows; ++row) {
        views.push_back({CellText(1, row), CellText(2, row), CellText(3, row), PicOf(CellInt(4, row, ATTR_CTRL_VAL)),
                         PicOf(CellInt(5, row, ATTR_CTRL_VAL)), CellText(6, row)});
    }
    return views;
}

using NetworkScan = NetworkDialog;

TEST_F(NetworkScan, RepliesFillTheTable)
{
    const struct {
        const char* name;
        std::string payload;
        int language;
        std::vector<RowView> rows;
    } cases[] = {
        {"six fields", "a|MyNet|b|-65|WPA2|visible\r\n", 1,
         {{"a", "MyNet", "b", Pic::Wifi1, Pic::Close, "visible"}}},
        {"signal levels",
         "1|A|x|-70|WPA2|visible\r\n2|B|x|-70.9|WPA2|visible\r\n3|C|x|-71|WPA2|visible\r\n"
         "4|D|x|-77|WPA2|visible\r\n5|E|x|-78|WPA2|visible\r\n6|F|x|-90|WPA2|visible\r\n"
         "7|G|x|-91|WPA2|visible\r\n8|H|x|n/a|WPA2|visible\r\n",
         1,
         {{"1", "A", "x", Pic::Wifi1, Pic::Close, "visible"},
          {"2", "B", "x", Pic::Wifi1, Pic::Close, "visible"},
          {"3", "C", "x", Pic::Wifi2, Pic::Close, "visible"},
          {"4", "D", "x", Pic::Wifi2, Pic::Close, "visible"},
          {"5", "E", "x", Pic::Wifi3, Pic::Close, "visible"},
          {"6", "F", "x", Pic::Wifi3, Pic::Close, "visible"},
          {"7", "G", "x", Pic::Wifi4, Pic::Close, "visible"},
          {"8", "H", "x", Pic::Wifi4, Pic::Close, "visible"}}},
        {"security", "1|A|x|-60|OPEN|visible\r\n2|B|x|-60|Open|visible\r\n3|C|x|-60|WPA2|visible\r\n", 1,
         {{"1", "A", "x", Pic::Wifi1, Pic::Open, "visible"},
          {"2", "B", "x", Pic::Wifi1, Pic::Open, "visible"},
          {"3", "C", "x", Pic::Wifi1, Pic::Close, "visible"}}},
        {"visibility in French",
         "1|A|x|-60|WPA2|hidden\r\n2|B|x|-60|WPA2|HIDDEN\r\n3|C|x|-60|WPA2|is visible\r\n", 2,
         {{"1", "A", "x", Pic::Wifi1, Pic::Close, "caché"},
          {"2", "B", "x", Pic::Wifi1, Pic::Close, "HIDDEN"},
          {"3", "C", "x", Pic::Wifi1, Pic::Close, "visible"}}},
        {"seven fields", "a|N|b|-60|OPEN|visible|extra|more\r\nc|M|d|-95|WEP|hidden\r\n", 0,
         {{"a", "N", "b", Pic::Wifi1, Pic::Open, "visible"}, {"c", "M", "d", Pic::Wifi4, Pic::Close, "hidden"}}},
        {"empty payload", "", 1, {}},
        {"cut inside a record", "a|N|b|-60|OPEN|visible\r\nc|Cut|d|-8", 1,
         {{"a", "N", "b", Pic::Wifi1, Pic::Open, "visible"}, {"c", "Cut", "d", Pic::None, Pic::None, ""}}},
        {"cut inside the first field", "a|N|b|-60|OPEN|visible\r\nxy", 1,
         {{"a", "N", "b", Pic::Wifi1, Pic::Open, "visible"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        language = c.language;
        module.scan = c.payload;
        Scan_Networks();
        ASSERT_NE(ftHandle, nullptr);
        EXPECT_EQ(TableRows(), c.rows);
        for (int row = 1; row <= static_cast<int>(c.rows.size()); ++row) {
            EXPECT_EQ(CellInt(7, row, ATTR_CTRL_VAL), connectBitmap) << "row " << row;
            const Pic security = c.rows[static_cast<std::size_t>(row) - 1].security;
            if (security != Pic::None) {
                EXPECT_EQ(CellInt(5, row, ATTR_TEXT_BGCOLOR), security == Pic::Open ? 0xF8F8F8 : 0xFFFFFF);
            }
        }
    }
}

TEST_F(NetworkScan, RowsHaveFixedHeightAndReadOnlyText)
{
    module.scan = "a|MyNet|b|-65|WPA2|visible\r\n";
    Scan_Networks();
    int height = 0;
    GetTableRowAttribute(networkPanel, NETWORK_TABLE, 1, ATTR_ROW_HEIGHT, &height);
    EXPECT_EQ(height, 26);
    for (int column : {1, 2, 3, 6}) EXPECT_EQ(CellInt(column, 1, ATTR_CELL_MODE), VAL_INDICATOR) << column;
}

TEST_F(NetworkScan, MissingPicturesLeaveCellsEmpty)
{
    signalBitmaps[1] = 0;
    closeBitmap = 0;
    connectBitmap = 0;
    module.scan = "a|MyNet|b|-65|WPA2|visible\r\n";
    Scan_Networks();
    for (int column : {4, 5, 7}) EXPECT_EQ(CellInt(column, 1, ATTR_CTRL_VAL), 0) << column;
    EXPECT_EQ(CellInt(5, 1, ATTR_TEXT_BGCOLOR), 0xFFFFFF);  // the join still knows it is secured
}

// ---- the join -------------------------------------------------------------------------

using NetworkJoin = NetworkDialog;

TEST_F(NetworkJoin, ClickOnJoinPictureJoinsThatRow)
{
    const struct {
        const char* name;
        int column;
        int row;
        int language;
        PopupAnswer answer;
        Commands sent;       // after the click
        bool pauseBeforePw;  // "PW" waits 500 ms
        const char* promptTitle;
    } cases[] = {
        {"open network", 7, 3, 1, {}, {"WID Third", "PW", "CON"}, true, nullptr},
        {"secured with password", 7, 2, 1, {true, "secret"}, {"WID SafeNet", "PW secret", "CON"}, false, "Password"},
        {"secured, empty entry", 7, 2, 2, {true, ""}, {"WID SafeNet", "PW", "CON"}, true, "Mot de passe"},
        {"secured, cancelled", 7, 2, 0, {false, ""}, {"WID SafeNet"}, false, "Passwort"},
        {"another column", 6, 2, 1, {}, {}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        language = c.language;
        module.scan = "1|OpenNet|x|-60|OPEN|visible\r\n2|SafeNet|x|-60|WPA2|visible\r\n3|Third|x|-80|open|hidden\r\n";
        fake.commands.clear();
        sentAt.clear();
        popups.clear();
        pass = 0;
        passStart.clear();
        promptAnswer = c.answer;
        bool wipedBeforeCon = true;
        fake.responder = [&](const std::string& command) {
            sentAt.push_back(fake.NowMs());
            if (command == "CON") {
                wipedBeforeCon = std::string_view(replyBuffer, sizeof replyBuffer).find("secret") ==
                                 std::string_view::npos;
            }
            return module.Reply(command);
        };
        RunDialog(3, [&](int n) {
            if (n == 1) SetActiveTableCell(networkPanel, NETWORK_TABLE, MakePoint(c.column, c.row));
        });

        EXPECT_EQ(PassCommands(2), Join({"NS", "WEB"}, c.sent));
        EXPECT_EQ(PassCommands(3), (Commands{"NS", "WEB"}));  // a join neither scans nor reads again
        EXPECT_EQ(PromptCount(), c.promptTitle != nullptr ? 1 : 0);
        if (c.promptTitle != nullptr && !popups.empty()) {
            EXPECT_EQ(popups[0].title, c.promptTitle);
            EXPECT_EQ(popups[0].maxLength, 32);
        }
        if (c.sent.size() == 3) {
            const std::size_t wid = passStart[0] + 2;
            const long long pause = sentAt[wid + 1] - sentAt[wid];
            if (c.pauseBeforePw) {
                EXPECT_GE(pause, 500);
            } else {
                EXPECT_LT(pause, 500);
            }
        }
        EXPECT_TRUE(wipedBeforeCon);
        Point active{};
        GetActiveTableCell(networkPanel, NETWORK_TABLE, &active);
        if (c.column == 7) {
            EXPECT_EQ(active.x, 1);
            EXPECT_EQ(active.y, 1);
        }
        EXPECT_EQ(Attribute(networkPanel, NETWORK_TABLE, ATTR_VISIBLE), 1);
    }
}

// ---- link failures ------------------------------------------------------------------------

TEST_F(NetworkDialog, LinkFailureEndsTheDialogAtOnce)
{
    const struct {
        const char* name;
        const char* failing;  // the command whose transaction fails
        bool noEcho;          // else the queue status fails right after it is written
        int failingPass;      // the pass in which it fails
        std::function<void()> operatorAction;
    } cases[] = {
        {"SAVE NTP without echo", "WNTP1", true, 2, [] { networkRequest = NETWORK_SAVE_NTP; }},
        {"SAVE NTP, queue status", "WNTP1", false, 2, [] { networkRequest = NETWORK_SAVE_NTP; }},
        {"join, WID without echo", "WID", true, 2,
         [] { SetActiveTableCell(networkPanel, NETWORK_TABLE, MakePoint(7, 2)); }},
        {"first scan without echo", "SCAN", true, 1, [] {}},
        {"first status, queue status", "NS", false, 1, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearFailures();
        if (ftHandle == nullptr) Open_Device(0);
        ASSERT_NE(ftHandle, nullptr);
        for (int button : {MAIN_CONNECT, MAIN_CLOSE, MAIN_NETWORK}) SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 0);
        module = NetworkModule{};
        module.scan = "1|OpenNet|x|-60|OPEN|visible\r\n2|SafeNet|x|-60|WPA2|visible\r\n";
        fake.commands.clear();
        popups.clear();
        pass = 0;
        passStart.clear();
        fake.responder = [&](const std::string& command) {
            const std::string word = command.substr(0, command.find(' '));
            if (word == c.failing && pass + 1 == c.failingPass) {
                if (c.noEcho) {
                    module.silent.insert(word);
                } else {
                    fake.FailAt(FakeInstrument::Op::GetQueueStatus, FT_IO_ERROR,
                                fake.Calls(FakeInstrument::Op::GetQueueStatus) + 1);
                }
            }
            return module.Reply(command);
        };
        RunDialog(10, [&](int n) {
            if (n == 1) c.operatorAction();
        });

        EXPECT_EQ(pass, c.failingPass - 1) << "the dialog went on after the failure";
        const auto first = std::find_if(fake.commands.begin(), fake.commands.end(), [&](const std::string& sent) {
            return sent.substr(0, sent.find(' ')) == c.failing;
        });
        ASSERT_NE(first, fake.commands.end());
        for (auto it = first; it != fake.commands.end(); ++it) {
            EXPECT_EQ(it->substr(0, it->find(' ')), c.failing) << "sent after the failure: " << *it;
        }
        EXPECT_EQ(ftHandle, nullptr);
        EXPECT_EQ(PromptCount(), 0);
        EXPECT_EQ(networkRequest, NO_REQUEST);
        EXPECT_FALSE(Dimmed(mainPanel, MAIN_CONNECT));
        EXPECT_TRUE(Dimmed(mainPanel, MAIN_CLOSE));
        EXPECT_TRUE(Dimmed(mainPanel, MAIN_NETWORK));
        EXPECT_EQ(Attribute(networkPanel, NETWORK_TABLE, ATTR_VISIBLE), 1);
        for (int control : {NETWORK_UPDATE, NETWORK_CLOSE, NETWORK_TABLE})
            EXPECT_FALSE(Dimmed(networkPanel, control)) << control;
    }
}

}  // namespace
