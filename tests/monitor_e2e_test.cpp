// The main panel's live face against the instrument simulator on a
// pseudo-terminal, through the serial backend, in real time: the readings
// arrive and move, settings typed by the operator are stored by the
// instrument, and its event log is shown and cleared.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cstdlib>
#include <set>
#include <string>

#include "app/desktop/shell.h"
#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "device/port.h"
#include "monitor/monitor.h"
#include "tests/support/program_fixture.h"
#include "tests/support/simulator.h"
#include "ui/ids.h"
#include "ui/toolkit.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class MonitorEndToEnd : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        fake.Uninstall();  // the serial backend and real time
        ASSERT_TRUE(simulator.Start(Simulator_Program(), {"--course", "drift"})) << "quorel-sim did not start";
        List_Simulator_Port(simulator.Port());
        StartProgram();
        Connect();
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        simulator.Stop();
        unsetenv("QUOREL_PORTS");
    }

    // Opens the simulator as connecting does, with the panel's buttons live.
    void Connect()
    {
        const int index = Listed_Device_Index(SIMULATOR_DESCRIPTION);
        ASSERT_GE(index, 0) << "the simulator is not in the device list";
        Open_Device(index);
        ASSERT_NE(ftHandle, nullptr);
        Purge_Device();
        for (int button : {MAIN_CLOSE, MAIN_CHANGE_NAME, MAIN_RESET_LOG, MAIN_UPDATE_LOG})
            SetCtrlAttribute(mainPanel, button, ATTR_DIMMED, 0);
    }

    void Passes(int count)
    {
        for (int pass = 0; pass < count && ftHandle != nullptr; ++pass) Pass();
    }

    template <typename Widget>
    Widget* Find(const char* name)
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (Widget* found = top->findChild<Widget*>(name)) return found;
        return nullptr;
    }
    void Click(const char* button)
    {
        QPushButton* widget = Find<QPushButton>(button);
        ASSERT_NE(widget, nullptr) << button;
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    std::string Text(int control)
    {
        char text[256] = "?";
        GetCtrlVal(mainPanel, control, text, sizeof text);
        return text;
    }
    int Int(int control)
    {
        int value = -99;
        GetCtrlVal(mainPanel, control, &value);
        return value;
    }
    double Double(int control)
    {
        double value = -99.0;
        GetCtrlVal(mainPanel, control, &value);
        return value;
    }
    bool Dimmed(int control)
    {
        int dimmed = -1;
        GetCtrlAttribute(mainPanel, control, ATTR_DIMMED, &dimmed);
        return dimmed != 0;
    }
    int Rows()
    {
        int rows = -1;
        GetNumTableRows(mainPanel, MAIN_EVENT_TABLE, &rows);
        return rows;
    }

    SimulatorProcess simulator;
};

TEST_F(MonitorEndToEnd, ReadingsReachThePanelAndKeepMoving)
{
    Pass();  // the first pass reads everything
    ASSERT_NE(ftHandle, nullptr);
    EXPECT_EQ(Text(MAIN_DEVICE_NAME), "Quorel Lab");
    EXPECT_EQ(Int(MAIN_TIME_ZONE), 1);
    EXPECT_EQ(Int(MAIN_SUMMER_TIME), 1);
    EXPECT_TRUE(EndsWith(Text(MAIN_USB_VOLTAGE), " V")) << Text(MAIN_USB_VOLTAGE);
    EXPECT_TRUE(EndsWith(Text(MAIN_TEMPERATURE), " \xC2\xB0" "C")) << Text(MAIN_TEMPERATURE);
    EXPECT_TRUE(EndsWith(Text(MAIN_HUMIDITY), " %")) << Text(MAIN_HUMIDITY);
    const std::string firstTime = Text(MAIN_DATE_TIME);
    EXPECT_EQ(firstTime.size(), 22u) << firstTime;

    // About three seconds of polling: the clock ticks and the field drifts.
    std::set<double> fieldR;
    for (int pass = 0; pass < 40 && ftHandle != nullptr; ++pass) {
        Pass();
        const double r = Double(MAIN_FIELD_R);
        const double b = Double(MAIN_FIELD_B);
        EXPECT_TRUE(r >= 0.0 && r <= 3.99) << r;
        EXPECT_TRUE(b >= 0.0 && b <= 3.99) << b;
        EXPECT_GE(Double(MAIN_DISCHARGE), 0.0);
        fieldR.insert(r);
    }
    ASSERT_NE(ftHandle, nullptr);
    EXPECT_NE(Text(MAIN_DATE_TIME), firstTime);
    EXPECT_GT(fieldR.size(), 1u);
    for (int control : {MAIN_FIELD_R, MAIN_FIELD_B, MAIN_DISCHARGE, MAIN_FIELD_R_STATE, MAIN_FIELD_B_STATE,
                        MAIN_DISCHARGE_STATE})
        EXPECT_FALSE(Dimmed(control)) << "control " << control;
    EXPECT_TRUE(popups.empty());
}

TEST_F(MonitorEndToEnd, SettingsTypedByTheOperatorAreStoredByTheInstrument)
{
    Pass();
    ASSERT_EQ(Int(MAIN_SUMMER_TIME), 1);

    QLineEdit* name = Find<QLineEdit>("MAIN_DEVICE_NAME");
    QSpinBox* zone = Find<QSpinBox>("MAIN_TIME_ZONE");
    QCheckBox* summer = Find<QCheckBox>("MAIN_SUMMER_TIME");
    ASSERT_TRUE(name != nullptr && zone != nullptr && summer != nullptr);

    name->selectAll();
    QTest::keyClicks(name, "Mast 3 north");
    Click("MAIN_CHANGE_NAME");
    Passes(2);
    zone->selectAll();
    QTest::keyClicks(zone, "-5");
    QTest::keyClick(zone, Qt::Key_Return);
    Passes(2);
    QTest::mouseClick(summer, Qt::LeftButton, {}, QPoint(5, summer->height() / 2));
    Passes(2);
    ASSERT_NE(ftHandle, nullptr);

    // A new connection shows only what the instrument reports.
    Close_Device();
    ASSERT_EQ(Text(MAIN_DEVICE_NAME), "");
    Connect();
    Pass();
    EXPECT_EQ(Text(MAIN_DEVICE_NAME), "Mast 3 north");
    EXPECT_EQ(Int(MAIN_TIME_ZONE), -5);
    EXPECT_EQ(Int(MAIN_SUMMER_TIME), 0);
    EXPECT_TRUE(popups.empty());
}

TEST_F(MonitorEndToEnd, EventLogIsShownAndResetEmptiesItOnTheInstrument)
{
    Pass();
    ASSERT_NE(ftHandle, nullptr);
    ASSERT_EQ(Rows(), 5);  // the simulator starts with five records
    char stamp[64] = "";
    GetTableCellVal(mainPanel, MAIN_EVENT_TABLE, MakePoint(1, 1), stamp, sizeof stamp);
    EXPECT_EQ(std::string(stamp).size(), 19u) << stamp;

    Click("MAIN_RESET_LOG");
    Passes(2);
    EXPECT_EQ(Rows(), 0);

    Click("MAIN_UPDATE_LOG");
    Passes(2);
    EXPECT_EQ(Rows(), 0);
    EXPECT_NE(ftHandle, nullptr);
    EXPECT_TRUE(popups.empty());
}

}  // namespace
