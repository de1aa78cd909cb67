// The panel resource file and the pictures as the build produces them:
// every control the program addresses is on its panel with its identifier,
// widget class, callback and English label, reachable and named for a screen
// reader; every menu item is there; the seven pictures load.
//
// The forms are loaded with QUiLoader directly, so this checks the files
// themselves, independent of the toolkit layer that reads them.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QResource>
#include <QSpinBox>
#include <QTableWidget>
#include <QUiLoader>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ui/ids.h"

namespace {

QString BuildDirectory()
{
    const char* dir = std::getenv("QUOREL_BUILD_DIR");
    return dir != nullptr && *dir != '\0' ? QString::fromLocal8Bit(dir) : QStringLiteral(".");
}

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[11] = "forms_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Records the class that the form asks for, widget by widget, and stands in a
// plain QWidget for the LED class that the toolkit layer provides.
class FormLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        requested[name] = className;
        if (className == QLatin1String("QuorelLed")) {
            auto* led = new QWidget(parent);
            led->setObjectName(name);
            return led;
        }
        return QUiLoader::createWidget(className, parent, name);
    }
    QMap<QString, QString> requested;  // object name -> class in the form
};

struct Control {
    int panel;
    const char* name;
    int id;
    const char* widgetClass;
    const char* callback;  // "" when the control has none
    const char* label;     // English label / caption / text message; "" when none is required
};

const Control kControls[] = {
    {MAIN, "MAIN_CLOSE", MAIN_CLOSE, "QPushButton", "Hardware", "CLOSE"},
    {MAIN, "MAIN_CONNECTED_LED", MAIN_CONNECTED_LED, "QuorelLed", "", "Connected with USB device:"},
    {MAIN, "MAIN_DEVICE_ID", MAIN_DEVICE_ID, "QLineEdit", "", ""},
    {MAIN, "MAIN_DEVICE_NAME", MAIN_DEVICE_NAME, "QLineEdit", "", "Device name"},
    {MAIN, "MAIN_UPDATE_LOG", MAIN_UPDATE_LOG, "QPushButton", "Read_Event_Log", "UPDATE"},
    {MAIN, "MAIN_RESET_LOG", MAIN_RESET_LOG, "QPushButton", "Reset_Event_Log", "RESET"},
    {MAIN, "MAIN_CHANGE_NAME", MAIN_CHANGE_NAME, "QPushButton", "Change_Device_Name", "CHANGE DEVICE NAME"},
    {MAIN, "MAIN_HUMIDITY", MAIN_HUMIDITY, "QLineEdit", "", "RH"},
    {MAIN, "MAIN_USB_VOLTAGE", MAIN_USB_VOLTAGE, "QLineEdit", "", ""},
    {MAIN, "MAIN_NEG_FIELD_TEXT", MAIN_NEG_FIELD_TEXT, "QLabel", "", "Negative field"},
    {MAIN, "MAIN_POS_FIELD_TEXT", MAIN_POS_FIELD_TEXT, "QLabel", "", "Positive field"},
    {MAIN, "MAIN_DISCHARGE_TEXT", MAIN_DISCHARGE_TEXT, "QLabel", "", "Discharge"},
    {MAIN, "MAIN_NETWORK", MAIN_NETWORK, "QPushButton", "Network", "NETWORK SETTINGS"},
    {MAIN, "MAIN_FIELD_R", MAIN_FIELD_R, "QDoubleSpinBox", "", ""},
    {MAIN, "MAIN_CONNECT", MAIN_CONNECT, "QPushButton", "Hardware", "CONNECT DEVICE"},
    {MAIN, "MAIN_FIELD_B", MAIN_FIELD_B, "QDoubleSpinBox", "", ""},
    {MAIN, "MAIN_TEMPERATURE", MAIN_TEMPERATURE, "QLineEdit", "", "Temp."},
    {MAIN, "MAIN_DISCHARGE", MAIN_DISCHARGE, "QDoubleSpinBox", "", ""},
    {MAIN, "MAIN_DATE_TIME", MAIN_DATE_TIME, "QLineEdit", "", "Date and Time"},
    {MAIN, "MAIN_DISCHARGE_STATE", MAIN_DISCHARGE_STATE, "QSpinBox", "", ""},
    {MAIN, "MAIN_FIELD_B_STATE", MAIN_FIELD_B_STATE, "QSpinBox", "", ""},
    {MAIN, "MAIN_FIELD_R_STATE", MAIN_FIELD_R_STATE, "QSpinBox", "", ""},
    {MAIN, "MAIN_EVENT_TABLE", MAIN_EVENT_TABLE, "QTableWidget", "", "Results"},
    {MAIN, "MAIN_TIME_ZONE", MAIN_TIME_ZONE, "QSpinBox", "Change_Time_Zone", "Time zone"},
    {MAIN, "MAIN_SUMMER_TIME", MAIN_SUMMER_TIME, "QCheckBox", "Change_DST", "Automatic summer time"},

    {DEVICE, "DEVICE_SELECT", DEVICE_SELECT, "QPushButton", "Buttons", "SELECT"},
    {DEVICE, "DEVICE_CANCEL", DEVICE_CANCEL, "QPushButton", "Buttons", "CANCEL"},
    {DEVICE, "DEVICE_LIST", DEVICE_LIST, "QListWidget", "Buttons", ""},

    {NETWORK, "NETWORK_UPDATE", NETWORK_UPDATE, "QPushButton", "Buttons", "UPDATE"},
    {NETWORK, "NETWORK_CLOSE", NETWORK_CLOSE, "QPushButton", "Buttons", "CLOSE"},
    {NETWORK, "NETWORK_SSID", NETWORK_SSID, "QLineEdit", "", ""},
    {NETWORK, "NETWORK_HOSTNAME", NETWORK_HOSTNAME, "QLineEdit", "", "Host name"},
    {NETWORK, "NETWORK_LOCAL_IP_1", NETWORK_LOCAL_IP_1, "QSpinBox", "", "Local IP"},
    {NETWORK, "NETWORK_LOCAL_IP_2", NETWORK_LOCAL_IP_2, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_LOCAL_IP_3", NETWORK_LOCAL_IP_3, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_LOCAL_IP_4", NETWORK_LOCAL_IP_4, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_GATEWAY_1", NETWORK_GATEWAY_1, "QSpinBox", "", "Gateway IP"},
    {NETWORK, "NETWORK_GATEWAY_2", NETWORK_GATEWAY_2, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_GATEWAY_3", NETWORK_GATEWAY_3, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_GATEWAY_4", NETWORK_GATEWAY_4, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_SUBNET_1", NETWORK_SUBNET_1, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_SUBNET_2", NETWORK_SUBNET_2, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_SUBNET_3", NETWORK_SUBNET_3, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_SUBNET_4", NETWORK_SUBNET_4, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_DNS_1", NETWORK_DNS_1, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_DNS_2", NETWORK_DNS_2, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_DNS_3", NETWORK_DNS_3, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_DNS_4", NETWORK_DNS_4, "QSpinBox", "", ""},
    {NETWORK, "NETWORK_STATIC_IP", NETWORK_STATIC_IP, "QPushButton", "Buttons", ""},
    {NETWORK, "NETWORK_OPEN_WEB", NETWORK_OPEN_WEB, "QPushButton", "Buttons", ""},
    {NETWORK, "NETWORK_MAC", NETWORK_MAC, "QLineEdit", "", "MAC address"},
    {NETWORK, "NETWORK_NTP_1", NETWORK_NTP_1, "QLineEdit", "", "NTP server 1"},
    {NETWORK, "NETWORK_NTP_2", NETWORK_NTP_2, "QLineEdit", "", "NTP server 2"},
    {NETWORK, "NETWORK_NTP_3", NETWORK_NTP_3, "QLineEdit", "", "NTP server 3"},
    {NETWORK, "NETWORK_SAVE_NTP", NETWORK_SAVE_NTP, "QPushButton", "Buttons", "SAVE NTP SERVER NAMES"},
    {NETWORK, "NETWORK_PIN", NETWORK_PIN, "QLineEdit", "", ""},
    {NETWORK, "NETWORK_CHANGE_PIN", NETWORK_CHANGE_PIN, "QPushButton", "Buttons", "CHANGE PIN"},
    {NETWORK, "NETWORK_TABLE", NETWORK_TABLE, "QTableWidget", "", "Wireless networks"},
    {NETWORK, "NETWORK_WLAN_LED", NETWORK_WLAN_LED, "QuorelLed", "", "WLAN status:"},
    {NETWORK, "NETWORK_WLAN_STATUS", NETWORK_WLAN_STATUS, "QLineEdit", "", ""},
    {NETWORK, "NETWORK_WEB_LED", NETWORK_WEB_LED, "QuorelLed", "", "Web server:"},
    {NETWORK, "NETWORK_WEB_STATUS", NETWORK_WEB_STATUS, "QLineEdit", "", ""},
    {NETWORK, "NETWORK_WLAN_TEXT", NETWORK_WLAN_TEXT, "QLabel", "", "WLAN connection"},
    {NETWORK, "NETWORK_PIN_TEXT", NETWORK_PIN_TEXT, "QLabel", "", "PIN for web access"},
    {NETWORK, "NETWORK_NTP_TEXT", NETWORK_NTP_TEXT, "QLabel", "", "NTP time synchronization"},
};

// The text a control shows as its label: a button's or switch's caption, a
// text message's value, otherwise the text of the QLabel whose buddy it is.
QString LabelOf(QWidget* panel, QWidget* control)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->buddy() == control) return label->text();
    }
    return QString();
}

class FormsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        resourceFile_ = BuildDirectory() + QStringLiteral("/Quorel.uir");
        registered_ = QResource::registerResource(resourceFile_);
    }
    static void TearDownTestSuite()
    {
        if (registered_) QResource::unregisterResource(resourceFile_);
        registered_ = false;
    }

    void SetUp() override
    {
        ASSERT_TRUE(registered_) << "cannot open " << resourceFile_.toStdString();
        for (int id : {DEVICE, MAIN, NETWORK}) {
            QFile form(QStringLiteral(":/panels/%1.ui").arg(id));
            ASSERT_TRUE(form.open(QIODevice::ReadOnly)) << "panel resource " << id << " missing";
            panels_[id].reset(loader_.load(&form));
            ASSERT_NE(panels_[id], nullptr) << "panel " << id << ": " << loader_.errorString().toStdString();
        }
    }

    QWidget* Panel(int id) { return panels_[id].get(); }

    FormLoader loader_;
    std::unique_ptr<QWidget> panels_[4];

private:
    static inline QString resourceFile_;
    static inline bool registered_ = false;
};

TEST_F(FormsTest, EveryControlIsOnItsPanelAsDeclared)
{
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        QWidget* panel = Panel(c.panel);
        auto* control = panel->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(loader_.requested.value(control->objectName()).toStdString(), c.widgetClass);
        if (std::string(c.widgetClass) != "QuorelLed") {
            EXPECT_TRUE(control->inherits(c.widgetClass));
        }
        EXPECT_EQ(control->property("ctrlId").toInt(), c.id);
        EXPECT_EQ(control->property("callback").toString().toStdString(), c.callback);
        if (*c.label != '\0') {
            EXPECT_EQ(LabelOf(panel, control).toStdString(), c.label);
        }
        EXPECT_FALSE(control->accessibleName().trimmed().isEmpty());
        // Text messages are captions; everything else is reached with Tab,
        // read-only fields included.
        if (std::string(c.widgetClass) != "QLabel") {
            EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus);
        }
    }
}

TEST_F(FormsTest, EachPanelCarriesItsCallbackAndNoStrayIdentifiers)
{
    const std::pair<int, const char*> panelCallbacks[] = {
        {MAIN, "Main_Panel"}, {DEVICE, "Devi_Panel"}, {NETWORK, "Netw_Panel"}};
    for (const auto& [id, callback] : panelCallbacks) {
        SCOPED_TRACE(callback);
        EXPECT_EQ(Panel(id)->property("callback").toString().toStdString(), callback);
        // Every widget with an identifier is one of the table's, once.
        std::set<int> expected;
        for (const Control& c : kControls) {
            if (c.panel == id) expected.insert(c.id);
        }
        std::multiset<int> found;
        for (QWidget* w : Panel(id)->findChildren<QWidget*>()) {
            if (w->property("ctrlId").isValid()) found.insert(w->property("ctrlId").toInt());
        }
        EXPECT_EQ(std::multiset<int>(expected.begin(), expected.end()), found);
    }
    EXPECT_NE(qobject_cast<QMainWindow*>(Panel(MAIN)), nullptr);
}

TEST_F(FormsTest, MenuBarHoldsEveryItemInItsMenu)
{
    auto* window = qobject_cast<QMainWindow*>(Panel(MAIN));
    ASSERT_NE(window, nullptr);
    QMenuBar* bar = window->menuBar();
    EXPECT_EQ(bar->property("callback").toString(), QStringLiteral("Menu_Select"));

    QMap<int, QMenu*> menus;
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        if (menu->property("menuId").isValid()) menus.insert(menu->property("menuId").toInt(), menu);
    }
    ASSERT_TRUE(menus.contains(MENU_PROJECT));
    ASSERT_TRUE(menus.contains(MENU_SETTINGS));
    ASSERT_TRUE(menus.contains(MENU_LANGUAGE));
    EXPECT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[MENU_PROJECT]->title(), QStringLiteral("Project"));
    EXPECT_EQ(menus[MENU_SETTINGS]->title(), QStringLiteral("Settings"));
    EXPECT_EQ(menus[MENU_LANGUAGE]->title(), QStringLiteral("Language"));
    EXPECT_TRUE(bar->actions().contains(menus[MENU_PROJECT]->menuAction()));
    EXPECT_TRUE(bar->actions().contains(menus[MENU_SETTINGS]->menuAction()));
    EXPECT_TRUE(menus[MENU_SETTINGS]->actions().contains(menus[MENU_LANGUAGE]->menuAction()));

    struct Item {
        int id;
        int menu;
        const char* text;  // "" for the texts of the language items, which are free
    };
    const Item items[] = {{MENU_ABOUT, MENU_PROJECT, "About"},  {MENU_QUIT, MENU_PROJECT, "Quit"},
                          {MENU_ENGLISH, MENU_LANGUAGE, ""},    {MENU_FRENCH, MENU_LANGUAGE, ""},
                          {MENU_GERMAN, MENU_LANGUAGE, ""}};
    int itemsWithId = 0;
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->property("menuId").isValid()) ++itemsWithId;
    }
    EXPECT_EQ(itemsWithId, 5);
    for (const Item& item : items) {
        SCOPED_TRACE(item.id);
        QAction* found = nullptr;
        for (QAction* action : menus[item.menu]->actions()) {
            if (action->property("menuId").toInt() == item.id) found = action;
        }
        ASSERT_NE(found, nullptr);
        if (*item.text != '\0') {
            EXPECT_EQ(found->text().toStdString(), item.text);
        } else {
            EXPECT_FALSE(found->text().isEmpty());
        }
    }
}

TEST_F(FormsTest, FieldsHaveTheLimitsTheProgramReliesOn)
{
    struct Limit {
        int panel;
        const char* name;
        int maxLength;
    };
    for (const Limit& l : {Limit{MAIN, "MAIN_DEVICE_NAME", DEVICE_NAME_MAX_LENGTH},
                           Limit{NETWORK, "NETWORK_NTP_1", NTP_NAME_MAX_LENGTH},
                           Limit{NETWORK, "NETWORK_NTP_2", NTP_NAME_MAX_LENGTH},
                           Limit{NETWORK, "NETWORK_NTP_3", NTP_NAME_MAX_LENGTH},
                           Limit{NETWORK, "NETWORK_PIN", WEB_PIN_MAX_LENGTH}}) {
        auto* edit = Panel(l.panel)->findChild<QLineEdit*>(QString::fromLatin1(l.name));
        ASSERT_NE(edit, nullptr) << l.name;
        EXPECT_EQ(edit->maxLength(), l.maxLength) << l.name;
    }
    EXPECT_EQ(Panel(NETWORK)->findChild<QLineEdit*>("NETWORK_PIN")->echoMode(), QLineEdit::Password);

    // Octets take a whole byte; the time zone is the one editable number of
    // the main panel, the channel values and states are indicators.
    for (QSpinBox* octet : Panel(NETWORK)->findChildren<QSpinBox*>()) {
        EXPECT_EQ(octet->minimum(), 0) << octet->objectName().toStdString();
        EXPECT_EQ(octet->maximum(), 255) << octet->objectName().toStdString();
        EXPECT_FALSE(octet->keyboardTracking());
    }
    auto* zone = Panel(MAIN)->findChild<QSpinBox*>("MAIN_TIME_ZONE");
    EXPECT_FALSE(zone->isReadOnly());
    EXPECT_FALSE(zone->keyboardTracking());
    EXPECT_LE(zone->minimum(), -12);
    EXPECT_GE(zone->maximum(), 14);
    for (QAbstractSpinBox* indicator : Panel(MAIN)->findChildren<QAbstractSpinBox*>()) {
        if (indicator != zone) {
            EXPECT_TRUE(indicator->isReadOnly()) << indicator->objectName().toStdString();
        }
    }
    // A field value of 3.99 and a discharge of 999.9 must show, not clamp.
    for (const char* name : {"MAIN_FIELD_R", "MAIN_FIELD_B"}) {
        auto* value = Panel(MAIN)->findChild<QDoubleSpinBox*>(name);
        EXPECT_EQ(value->decimals(), 2);
        EXPECT_GE(value->maximum(), 3.99);
        EXPECT_LE(value->minimum(), -3.99);
    }
    auto* discharge = Panel(MAIN)->findChild<QDoubleSpinBox*>("MAIN_DISCHARGE");
    EXPECT_EQ(discharge->decimals(), 1);
    EXPECT_GE(discharge->maximum(), 999.9);
}

TEST_F(FormsTest, TablesHaveTheirColumnsAndAreNotEditable)
{
    struct TableShape {
        int panel;
        const char* name;
        int columns;
        const char* pictureColumns;
        std::map<int, const char*> headers;  // 1-based column -> English header
    };
    const TableShape shapes[] = {
        {MAIN, "MAIN_EVENT_TABLE", 6, "", {{1, "TIME STAMP"}, {4, "E"}, {6, "RH"}}},
        {NETWORK, "NETWORK_TABLE", 7, "4,5,7", {}},
    };
    for (const TableShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        auto* table = Panel(shape.panel)->findChild<QTableWidget*>(shape.name);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->columnCount(), shape.columns);
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        const QVariant pictures = table->property("pictureColumns");
        ASSERT_TRUE(pictures.isValid());
        EXPECT_EQ(pictures.toString().toStdString(), shape.pictureColumns);
        for (int column = 1; column <= shape.columns; ++column) {
            QTableWidgetItem* header = table->horizontalHeaderItem(column - 1);
            ASSERT_NE(header, nullptr) << column;
            EXPECT_FALSE(header->text().isEmpty()) << column;
            auto expected = shape.headers.find(column);
            if (expected != shape.headers.end()) {
                EXPECT_EQ(header->text().toStdString(), expected->second);
            }
        }
    }
}

TEST(PicturesTest, SevenDistinctSmall24BitPictures)
{
    const char* files[] = {"Connect", "WIFI1", "WIFI2", "WIFI3", "WIFI4", "Open", "Close"};
    QImage images[7];
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(files[i]);
        const QString path = BuildDirectory() + QStringLiteral("/Images/%1.bmp").arg(QLatin1String(files[i]));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray header = file.read(54);
        ASSERT_EQ(header.size(), 54);
        EXPECT_EQ(header.left(2), QByteArray("BM"));
        EXPECT_EQ(static_cast<unsigned char>(header[28]), 24u);  // bits per pixel
        EXPECT_EQ(header.mid(30, 4), QByteArray(4, '\0'));       // no compression
        file.close();

        ASSERT_TRUE(images[i].load(path, "BMP"));
        EXPECT_GE(images[i].width(), 24);
        EXPECT_LE(images[i].width(), 32);
        EXPECT_EQ(images[i].width(), images[i].height());
        for (int j = 0; j < i; ++j) EXPECT_NE(images[i], images[j]) << "same as " << files[j];
    }
}

} // namespace
