// The toolkit layer driven through real widgets: what the operator's gestures
// deliver to the callbacks (and what the program's own writes must not), the
// close box, table cells and rows, bounded text reads, lists, menus, popups
// and the settings store.
//
// The panel comes from tests/data/toolkit_test.ui, bundled into a resource
// file with rcc when the test starts, so these tests do not depend on the
// program's own forms.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QProxyStyle>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "base/shared.h"
#include "ui/qt_access.h"
#include "ui/system.h"
#include "ui/texts.h"
#include "ui/toolkit.h"

namespace {

// Control ids of the test panel, passed as the second argument of the toolkit calls. They have to
// agree with the numbers in the form, because Widget<W>() finds a control by id alone. The two
// menu constants at the end belong to a separate series that is used with a menu bar handle, so
// kSpin and kMenuProject may both be 2.
constexpr int kButton = 1;
constexpr int kSpin = 2;
constexpr int kEdit = 3;
constexpr int kCheck = 4;
constexpr int kList = 5;
constexpr int kLed = 6;
constexpr int kMessage = 7;
constexpr int kValue = 8;
constexpr int kTable = 9;
constexpr int kMenuProject = 2;
constexpr int kMenuQuit = 5;

// One recorded callback call. The defaulted comparison covers all three fields, so a whole log can
// be matched against an expected list with EXPECT_EQ. Menu events reuse the third field for the
// menu bar handle.
struct Delivered {
    int panel;
    int control;  // menu item for menu events, 0 for panel events
    int event;
    bool operator==(const Delivered&) const = default;
};
// The callbacks are plain functions with no pointer to the fixture, so their logs live at
// namespace scope. Entries keep the order of delivery. ToolkitTest::SetUp empties all three after
// loading its panel, which drops whatever loading delivered.
std::vector<Delivered> ctrlEvents;
std::vector<Delivered> panelEvents;
std::vector<Delivered> menuEvents;  // {panel, item, menuBar}
// What a callback does besides recording its event (a dialog of its own).
std::function<void(int control)> onCommit;

// The event is recorded before the extra action runs. If that action starts an event pass of its
// own, the events of the nested pass therefore follow the one that caused them in the log.
int TestCtrl(int panel, int control, int event, void*, int, int)
{
    ctrlEvents.push_back({panel, control, event});
    if (onCommit) {
        // The hook is emptied before the action is called, not after. A commit delivered while the
        // action is still running then finds no hook and cannot start the action again from inside
        // itself.
        const auto action = std::exchange(onCommit, nullptr);  // once
        action(control);
    }
    return 0;
}
int TestPanel(int panel, int event, void*, int, int)
{
    panelEvents.push_back({panel, 0, event});
    return 0;
}
// The callback receives the menu bar first and the panel last, while the record starts with the
// panel like the other two logs.
void TestMenu(int menuBar, int item, void*, int panel) { menuEvents.push_back({panel, item, menuBar}); }

// Both are filled by ToolkitEnvironment::SetUp, so nothing may use them during static
// initialisation. The directory holds the generated .qrc, the resource file and a bitmap that one
// test writes; uirPath is the resource file from which the fixture loads its panel.
QTemporaryDir* workDir = nullptr;
QString uirPath;

// Creates the application and bundles the test form into a resource file.
class ToolkitEnvironment : public ::testing::Environment {
public:
    // GoogleTest runs this once, before the first test. The toolkit is initialised first and the
    // callbacks are registered by name before any panel is loaded. A fatal failure here keeps the
    // tests from running, so they never start without a usable resource file.
    void SetUp() override
    {
        // The entries of argv are non-const char pointers, hence the writable array instead of a
        // string literal. Static storage keeps both arrays valid for the rest of the process,
        // whoever holds on to the pointers, and the null entry ends the list as in main.
        static char name[] = "toolkit_test";
        static char* argv[] = {name, nullptr};
        ASSERT_EQ(InitCVIRTE(1, argv), 1);
        RegisterCtrlCallback("Test_Ctrl", TestCtrl);
        RegisterPanelCallback("Test_Panel", TestPanel);
        RegisterMenuCallback("Test_Menu", TestMenu);

        workDir = new QTemporaryDir;
        ASSERT_TRUE(workDir->isValid());
        // __FILE__ leads to the directory of the test source, so the form is found without copying
        // it into the build directory. If the source tree has moved since compiling, the check
        // below stops with the path that was tried.
        const QString form = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/data/toolkit_test.ui";
        ASSERT_TRUE(QFileInfo::exists(form)) << form.toStdString();
        const QString qrc = workDir->filePath("test.qrc");
        QFile qrcFile(qrc);
        ASSERT_TRUE(qrcFile.open(QIODevice::WriteOnly));
        // The alias fixes the name inside the resource file, whatever the path of the form on
        // disk. The 1 in that name is the panel number the tests pass to LoadPanel; there is no
        // entry for 42, which the loading test relies on.
        qrcFile.write(QStringLiteral("<RCC><qresource prefix=\"/\"><file alias=\"panels/1.ui\">%1</file>"
                                     "</qresource></RCC>\n")
                          .arg(form)
                          .toUtf8());
        // rcc is a separate process and reads the file from disk, so the buffered text has to be
        // flushed by closing the file before rcc starts.
        qrcFile.close();
        uirPath = workDir->filePath("toolkit_test.uir");
        QProcess rcc;
        // With -binary, rcc writes a resource file that can be opened at run time instead of C++
        // source. Asking QLibraryInfo for the directory picks the rcc of the Qt in use and does
        // not depend on PATH.
        rcc.start(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/rcc",
                  {"-binary", qrc, "-o", uirPath});
        // This is false both when rcc could not be started and when it needs more than 60 seconds.
        // It is checked first because an exit code means something only for a process that has
        // finished.
        ASSERT_TRUE(rcc.waitForFinished(60000));
        ASSERT_EQ(rcc.exitCode(), 0) << rcc.readAllStandardError().toStdString();
    }
};
// The initialiser runs before main, which is early enough for GoogleTest to know the environment.
// GoogleTest takes ownership of the object and deletes it, so nothing here may do so.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Gives every test a panel loaded afresh, so values, rows and attributes set by one test cannot
// reach the next. A test makes its gestures on the real widgets, then calls Pass() to let the
// toolkit deliver them and compares the result with Commit() or Events{}.
class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel = LoadPanel(0, uirPath.toUtf8().constData(), 1);
        ASSERT_GT(panel, 0);
        ctrlEvents.clear();
        panelEvents.clear();
        menuEvents.clear();
    }
    void TearDown() override
    {
        // The hook, the language and the popup responder belong to the process and not to the
        // panel. Left as a test set them, they would change the next test, for example by running
        // an old action on its first commit.
        onCommit = nullptr;
        language = LANGUAGE_ENGLISH;
        SetPopupResponder(nullptr);
        DiscardPanel(panel);
        // One more pass after the panel is gone lets anything still queued run now, so that it
        // cannot turn up in the first pass of the next test.
        ProcessSystemEvents();
    }
    template <typename W>
    W* Widget(int control)
    {
        // Yields null when the control's widget is not a W, which is why some tests check the
        // pointer first. It looks only at the fixture's own panel.
        return qobject_cast<W*>(QtControlWidget(panel, control));
    }
    // Shows the panel and lets it lay itself out; what that delivers is dropped.
    void Show()
    {
        // Tests that click at an item's position, compare row heights or need the focus call this
        // first, because a view has reliable item rectangles only after it has been laid out.
        DisplayPanel(panel);
        ProcessSystemEvents();
        ctrlEvents.clear();
        panelEvents.clear();
    }
    // One event pass; returns the commits it delivered.
    std::vector<Delivered> Pass()
    {
        ProcessSystemEvents();
        std::vector<Delivered> delivered;
        // The swap leaves the log empty, so the next call returns only what arrived in between.
        // Returning the whole list lets a test catch a doubled or unexpected commit as well as a
        // missing one. Panel events are not touched.
        delivered.swap(ctrlEvents);
        return delivered;
    }
    // The expected result of a Pass() that delivers exactly one commit, from this control and
    // nothing else.
    std::vector<Delivered> Commit(int control) { return {{panel, control, EVENT_COMMIT}}; }

    int panel = 0;
};

using Events = std::vector<Delivered>;

// ---- loading -----------------------------------------------------------------------

TEST(LoadPanelTest, FailuresAreNegativeAndDistinguishMissingFileFromMissingPanel)
{
    // Four failures, two codes: a path that does not exist, a file that is no resource file and a
    // null name all count as file not found. Only a valid resource file without the requested
    // panel gives UIE_RESOURCE_NOT_FOUND.
    EXPECT_EQ(LoadPanel(0, "/nonexistent/Quorel.uir", 1), UIE_FILE_NOT_FOUND);
    QTemporaryDir dir;
    const QString notResource = dir.filePath("plain.uir");
    QFile file(notResource);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a resource file\n");
    file.close();
    EXPECT_EQ(LoadPanel(0, notResource.toUtf8().constData(), 1), UIE_FILE_NOT_FOUND);
    EXPECT_EQ(LoadPanel(0, uirPath.toUtf8().constData(), 42), UIE_RESOURCE_NOT_FOUND);
    EXPECT_EQ(LoadPanel(0, nullptr, 1), UIE_FILE_NOT_FOUND);
}

TEST(LoadPanelTest, RelativePathResolvesAgainstDataDirectory)
{
    const std::string saved = DataDirectory();
    // The data directory is shared by the whole process. It is put back directly after the load
    // and before the ASSERT, which would otherwise leave the test early with the temporary
    // directory still set.
    SetDataDirectory(workDir->path().toUtf8().constData());
    const int panel = LoadPanel(0, "toolkit_test.uir", 1);
    SetDataDirectory(saved.c_str());
    ASSERT_GT(panel, 0);
    EXPECT_EQ(DiscardPanel(panel), 0);
    // A handle is dead after its first discard. Using it again must fail with an error code, both
    // for the panel itself and for a control on it.
    EXPECT_EQ(DiscardPanel(panel), UIE_BAD_PANEL);
    EXPECT_EQ(SetCtrlVal(panel, kSpin, 1), UIE_BAD_PANEL);
}

// The program's own forms load through the same path (skipped when the build
// has not bundled them).
TEST(LoadPanelTest, ProgramResourceFileLoadsAllThreePanels)
{
    // Without the variable the file is looked for in the working directory, as ./ followed by its
    // name.
    const char* buildDir = std::getenv("QUOREL_BUILD_DIR");
    const std::string file = std::string(buildDir ? buildDir : ".") + "/Quorel.uir";
    if (!QFileInfo::exists(QString::fromStdString(file)))
        GTEST_SKIP() << "no " << file;
    int panels[3] = {};
    for (int id = 1; id <= 3; ++id) {
        // Resource ids start at 1 and array positions at 0, so panels[1] below is resource 2.
        // EXPECT instead of ASSERT keeps the loop going, and a failure names each panel that did
        // not load.
        panels[id - 1] = LoadPanel(0, file.c_str(), id);
        EXPECT_GT(panels[id - 1], 0) << "panel resource " << id;
    }
    EXPECT_GT(GetPanelMenuBar(panels[1]), 0);  // the main panel owns the menu bar
    for (int handle : panels)
        DiscardPanel(handle);
    // The forms name only Qt's classes and ours: no Designer plugin (Qt
    // Quick's pulls in megabytes of libraries) is loaded for them.
    QFile maps(QStringLiteral("/proc/self/maps"));
    // On Linux this file lists everything mapped into the process, so a loaded plugin or library
    // shows up by its path. The list covers the whole process, including what earlier tests
    // loaded.
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("/plugins/designer/")) << "a Designer plugin is loaded";
    EXPECT_FALSE(mapped.contains("libQt6Quick.so")) << "Qt Quick is loaded";
}

// ---- operator commits -------------------------------------------------------------------

TEST_F(ToolkitTest, ButtonClickCommitsInsideTheEventPassOnly)
{
    // QTest hands the mouse events to the widget at once, so the gesture is complete when this
    // returns. Only the callback waits for the pass. The second Pass() shows that one click is
    // delivered once and not kept.
    QTest::mouseClick(Widget<QPushButton>(kButton), Qt::LeftButton);
    EXPECT_TRUE(ctrlEvents.empty()) << "callbacks run only inside ProcessSystemEvents";
    EXPECT_EQ(Pass(), Commit(kButton));
    EXPECT_EQ(Pass(), Events{});
}

TEST_F(ToolkitTest, DimmedControlDeliversNothing)
{
    // Nor a control hidden before its event pass.
    QTest::mouseClick(Widget<QPushButton>(kButton), Qt::LeftButton);
    // The click is already queued when the button is hidden, so the state has to be looked at
    // again on delivery and not only when the gesture is made.
    SetCtrlAttribute(panel, kButton, ATTR_VISIBLE, 0);
    EXPECT_EQ(Pass(), Events{});
    // Visible again, so that the next case depends on dimming alone.
    SetCtrlAttribute(panel, kButton, ATTR_VISIBLE, 1);

    SetCtrlAttribute(panel, kButton, ATTR_DIMMED, 1);
    QTest::mouseClick(Widget<QPushButton>(kButton), Qt::LeftButton);
    EXPECT_EQ(Pass(), Events{});

    // A click dimmed before its event pass is not delivered either.
    SetCtrlAttribute(panel, kButton, ATTR_DIMMED, 0);
    QTest::mouseClick(Widget<QPushButton>(kButton), Qt::LeftButton);
    SetCtrlAttribute(panel, kButton, ATTR_DIMMED, 1);
    EXPECT_EQ(Pass(), Events{});
    int dimmed = 0;
    GetCtrlAttribute(panel, kButton, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
}

TEST_F(ToolkitTest, IntegerNumericCommitsChangedValueOnEnterFocusLossOrArrow)
{
    auto* spin = Widget<QSpinBox>(kSpin);
    ASSERT_NE(spin, nullptr);
    // With keyboard tracking on, QSpinBox would report a new value after each typed character, so
    // typing -12 would pass through -1. Switched off, it reports once, on Enter, on focus loss or
    // on a step.
    EXPECT_FALSE(spin->keyboardTracking());

    SetCtrlVal(panel, kSpin, 3);
    EXPECT_EQ(Pass(), Events{}) << "a value written by the program is no commit";

    // Selecting first makes the typed digit replace the 3 instead of joining it.
    spin->selectAll();
    QTest::keyClicks(spin, "5");
    EXPECT_EQ(Pass(), Events{}) << "typing alone does not commit";
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(Pass(), Commit(kSpin));
    int value = 0;
    GetCtrlVal(panel, kSpin, &value);
    EXPECT_EQ(value, 5);

    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(Pass(), Events{}) << "Enter on an unchanged value";

    spin->selectAll();
    QTest::keyClicks(spin, "-7");
    // The panel is not shown in this test, so the spin box has no real focus to lose. Sending the
    // event directly takes the same path through the widget as tabbing away.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(spin, &focusOut);
    EXPECT_EQ(Pass(), Commit(kSpin));
    GetCtrlVal(panel, kSpin, &value);
    EXPECT_EQ(value, -7);

    // The arrow steps on from the value just committed, -7 + 1 = -6, and is a commit by itself
    // without Enter.
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(Pass(), Commit(kSpin));
    GetCtrlVal(panel, kSpin, &value);
    EXPECT_EQ(value, -6);
}

TEST_F(ToolkitTest, StringControlCommitsOnlyModifiedText)
{
    auto* edit = Widget<QLineEdit>(kEdit);
    ASSERT_NE(edit, nullptr);
    SetCtrlVal(panel, kEdit, "Quorel 1");
    // QLineEdit reports the end of editing on Enter whether or not the text has changed, so the
    // toolkit has to tell an operator's change from text that was written by SetCtrlVal.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Pass(), Events{}) << "program-written text, Enter without a change";

    QTest::keyClicks(edit, "2");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Pass(), Commit(kEdit));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Pass(), Events{}) << "a second Enter without a change";

    // The cursor still stands at the end, so the two typed characters add up with the written
    // text: "Quorel 1", then "Quorel 12", then "Quorel 123".
    QTest::keyClicks(edit, "3");
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &focusOut);
    EXPECT_EQ(Pass(), Commit(kEdit)) << "leaving the field after a change";
    char text[32];
    GetCtrlVal(panel, kEdit, text, sizeof text);
    EXPECT_STREQ(text, "Quorel 123");
}

TEST_F(ToolkitTest, BinarySwitchCommitsOperatorToggleOnly)
{
    SetCtrlVal(panel, kCheck, 1);
    EXPECT_EQ(Pass(), Events{});
    int value = 0;
    GetCtrlVal(panel, kCheck, &value);
    EXPECT_EQ(value, 1);

    // The click flips the 1 that the program wrote, so the value read back below is 0.
    QTest::mouseClick(Widget<QCheckBox>(kCheck), Qt::LeftButton);
    EXPECT_EQ(Pass(), Commit(kCheck));
    GetCtrlVal(panel, kCheck, &value);
    EXPECT_EQ(value, 0);
}

TEST_F(ToolkitTest, ListHasCurrentItemAfterFillingAndCommitsOnDoubleClickOrEnter)
{
    int index = 0;
    GetCtrlIndex(panel, kList, &index);
    EXPECT_EQ(index, -1);
    // A value that no item carries. An empty list has index -1 and no value to give, and the
    // failing read has to leave the caller's variable alone.
    int value = 99;
    EXPECT_LT(GetCtrlVal(panel, kList, &value), 0) << "an empty list has no value";
    EXPECT_EQ(value, 99);

    // The values 10, 11 and 12 differ from the indexes 0, 1 and 2, so mixing up the two would
    // show. Position -1 appends. The first item becomes current without any click, which gives
    // index 0 and value 10 below.
    for (int i = 0; i < 3; ++i)
        InsertListItem(panel, kList, -1, ("Device " + std::to_string(i)).c_str(), 10 + i);
    int count = 0;
    GetNumListItems(panel, kList, &count);
    EXPECT_EQ(count, 3);
    GetCtrlIndex(panel, kList, &index);
    EXPECT_EQ(index, 0);
    GetCtrlVal(panel, kList, &value);
    EXPECT_EQ(value, 10);
    EXPECT_EQ(Pass(), Events{}) << "filling the list is no commit";

    Show();
    auto* list = Widget<QListWidget>(kList);
    // visualItemRect uses the coordinates of the viewport, so the mouse events go to the viewport
    // and not to the list around it.
    const QPoint third = list->visualItemRect(list->item(2)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(Pass(), Events{}) << "a single click only picks the item";
    // A double click as the window system delivers it: press, release,
    // double-click, release.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, third);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, third);
    EXPECT_EQ(Pass(), Commit(kList));
    GetCtrlIndex(panel, kList, &index);
    GetCtrlVal(panel, kList, &value);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(value, 12);

    // Setting the index moves the current item without a commit. Enter then commits the item the
    // program chose, whose value is 11.
    SetCtrlIndex(panel, kList, 1);
    EXPECT_EQ(Pass(), Events{});
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(Pass(), Commit(kList));
    GetCtrlVal(panel, kList, &value);
    EXPECT_EQ(value, 11);

    // Clearing takes the index back to -1, and the first item inserted afterwards becomes current
    // just as in a list that was never filled.
    ClearListCtrl(panel, kList);
    GetCtrlIndex(panel, kList, &index);
    EXPECT_EQ(index, -1);
    InsertListItem(panel, kList, -1, "Only", 7);
    GetCtrlIndex(panel, kList, &index);
    EXPECT_EQ(index, 0);
}

TEST_F(ToolkitTest, CloseBoxDeliversCloseAndWindowStaysOpen)
{
    Show();
    QWidget* window = QtPanelWidget(panel);
    ASSERT_NE(window->windowHandle(), nullptr);
    // The native window exists only once the panel has been shown. Closing it sends the panel a
    // close event, as the close box does. The toolkit has to refuse that event, so the panel is
    // still visible on the next line, before any callback has run.
    window->windowHandle()->close();
    EXPECT_TRUE(window->isVisible());
    ProcessSystemEvents();
    // Counting the close events ignores other panel events that showing the window may have
    // caused. TestPanel only records, so nobody discards the panel and it has to stay open after
    // the pass too.
    EXPECT_EQ(std::count(panelEvents.begin(), panelEvents.end(), Delivered{panel, 0, EVENT_CLOSE}), 1);
    EXPECT_TRUE(window->isVisible());
    int visible = 0;
    GetPanelAttribute(panel, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 1);
}

TEST_F(ToolkitTest, MenuItemTriggersMenuCallbackAndTextsRoundTrip)
{
    const int bar = GetPanelMenuBar(panel);
    ASSERT_GT(bar, 0);
    // Qt reads a single & in a menu text as the mark of a shortcut letter. The program's & is an
    // ordinary character, so it has to survive being written to the menu and read back.
    EXPECT_EQ(SetMenuBarAttribute(bar, kMenuQuit, ATTR_MENU_NAME, "Beenden & Schluss"), 0);
    EXPECT_EQ(SetMenuBarAttribute(bar, kMenuProject, ATTR_MENU_NAME, "Projekt"), 0);
    char text[64];
    GetMenuBarAttribute(bar, kMenuQuit, ATTR_MENU_NAME, text, sizeof text);
    EXPECT_STREQ(text, "Beenden & Schluss");
    GetMenuBarAttribute(bar, kMenuProject, ATTR_MENU_NAME, text, sizeof text);
    EXPECT_STREQ(text, "Projekt");
    EXPECT_EQ(SetMenuBarAttribute(bar, 4, ATTR_MENU_NAME, "x"), UIE_BAD_MENU_ITEM);

    // trigger() notifies the toolkit at once, yet the menu callback has to wait for the event pass
    // just like a control's commit.
    QtMenuItemAction(bar, kMenuQuit)->trigger();
    EXPECT_TRUE(menuEvents.empty());
    ProcessSystemEvents();
    EXPECT_EQ(menuEvents, (Events{{panel, kMenuQuit, bar}}));
}

// ---- values and attributes -------------------------------------------------------------------

// Text leaves the toolkit only as whole UTF-8 characters that fit the buffer.
TEST_F(ToolkitTest, BoundedTextReadsNeverOverrunNorSplitCharacters)
{
    // The literal is split before the b because b is also a hexadecimal digit: written in one
    // piece, the escape would take it in and no longer mean the single byte AC.
    const char* text = "a\xC3\xBC\xE2\x82\xAC" "b";  // "aü€b": 1 + 2 + 3 + 1 bytes
    SetCtrlVal(panel, kEdit, text);
    struct Case {
        std::size_t size;
        const char* expected;
    };
    // The size includes the terminator. With 6 bytes there is room for 5 bytes of text; a and ü
    // take 3 and the euro sign needs 3 more, so it is dropped whole and the result is 3 bytes
    // long. With 7 bytes it just fits, and 8 holds the entire text.
    const Case cases[] = {{1, ""},
                          {2, "a"},
                          {3, "a"},
                          {4, "a\xC3\xBC"},
                          {6, "a\xC3\xBC"},
                          {7, "a\xC3\xBC\xE2\x82\xAC"},
                          {8, text},
                          {20, text}};
    for (const Case& c : cases) {
        char buffer[24];
        // The filler 0x7F does not occur in the text, so a byte written beyond the given size is
        // noticed. The buffer is larger than the largest size, 20, which leaves bytes to check in
        // every case.
        std::memset(buffer, 0x7F, sizeof buffer);
        ASSERT_EQ(GetCtrlVal(panel, kEdit, buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
        for (std::size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0x7F) << "size " << c.size << " wrote byte " << i;
    }
    char untouched = 0x7F;
    // Size 0 has no room even for the terminator. The call still succeeds, and the byte behind the
    // pointer must not change.
    EXPECT_EQ(GetCtrlVal(panel, kEdit, &untouched, 0), 0);
    EXPECT_EQ(untouched, 0x7F);
}

TEST_F(ToolkitTest, LabelsSetButtonTextOrBuddyAndAccessibleName)
{
    // A spin box has no text of its own for a label, so the text goes to the separate QLabel
    // beside it, and the same text becomes the accessible name of the control.
    EXPECT_EQ(SetCtrlAttribute(panel, kSpin, ATTR_LABEL_TEXT, "Fuseau horaire"), 0);
    EXPECT_EQ(QtPanelWidget(panel)->findChild<QLabel*>("TEST_SPIN_LABEL")->text(), "Fuseau horaire");
    EXPECT_EQ(Widget<QSpinBox>(kSpin)->accessibleName(), "Fuseau horaire");

    // A button shows its label itself. The & has to come back as one character and also stand as
    // such in the accessible name. The literal is split because the following E is a hexadecimal
    // digit.
    EXPECT_EQ(SetCtrlAttribute(panel, kButton, ATTR_LABEL_TEXT, "SCHLIE\xC3\x9F" "EN & GO"), 0);
    char text[64];
    GetCtrlAttribute(panel, kButton, ATTR_LABEL_TEXT, text, sizeof text);
    EXPECT_STREQ(text, "SCHLIE\xC3\x9F" "EN & GO");
    EXPECT_EQ(Widget<QPushButton>(kButton)->accessibleName(), QString::fromUtf8("SCHLIEßEN & GO"));

    EXPECT_EQ(SetPanelAttribute(panel, ATTR_TITLE, "Sélectionner appareil"), 0);
    GetPanelAttribute(panel, ATTR_TITLE, text, sizeof text);
    EXPECT_STREQ(text, "Sélectionner appareil");
}

// Dimming or hiding a control takes its own label along, on its own panel
// only; a control without a label has no label text.
TEST_F(ToolkitTest, LabelFollowsItsControl)
{
    // The second panel comes from the same form, so its labels have the same object names. A
    // search for the label that went beyond the control's own panel would change this one too.
    const int other = LoadPanel(0, uirPath.toUtf8().constData(), 1);
    ASSERT_GT(other, 0);
    const std::pair<int, const char*> labelled[] = {
        {kSpin, "TEST_SPIN_LABEL"}, {kEdit, "TEST_EDIT_LABEL"}, {kLed, "TEST_LED_LABEL"}, {kTable, "TEST_TABLE_LABEL"}};
    // Each round dims and hides one control, then looks at all four labels on both panels: of
    // these eight, only the label of that control on the fixture's panel may change. The control
    // is restored at the end, so the next round starts with every label enabled and shown.
    for (const auto& [control, name] : labelled) {
        SCOPED_TRACE(name);
        SetCtrlAttribute(panel, control, ATTR_DIMMED, 1);
        SetCtrlAttribute(panel, control, ATTR_VISIBLE, 0);
        for (const auto& [otherControl, otherName] : labelled) {
            const bool same = otherControl == control;
            for (int handle : {panel, other}) {
                auto* label = QtPanelWidget(handle)->findChild<QLabel*>(otherName);
                EXPECT_EQ(label->isEnabled(), !(same && handle == panel)) << otherName << " on " << handle;
                // isHidden() tells whether the label itself was hidden. Neither panel is on screen
                // here, so isVisible() would be false for every label and prove nothing.
                EXPECT_EQ(label->isHidden(), same && handle == panel) << otherName << " on " << handle;
            }
        }
        SetCtrlAttribute(panel, control, ATTR_DIMMED, 0);
        SetCtrlAttribute(panel, control, ATTR_VISIBLE, 1);
        EXPECT_TRUE(QtPanelWidget(panel)->findChild<QLabel*>(name)->isEnabled());
    }
    char text[32] = "untouched";
    // The reading has no label of its own. The call has to fail and leave the buffer as it was,
    // instead of returning an empty text.
    EXPECT_EQ(GetCtrlAttribute(panel, kValue, ATTR_LABEL_TEXT, text, sizeof text), UIE_BAD_ATTRIBUTE);
    EXPECT_STREQ(text, "untouched");
    DiscardPanel(other);
}

TEST_F(ToolkitTest, LedShowsValueAndColoursAndTellsScreenReader)
{
    QWidget* led = QtControlWidget(panel, kLed);
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(led->accessibleName(), "Connected:");
    SetCtrlAttribute(panel, kLed, ATTR_ON_COLOR, 0x00F000);
    SetCtrlAttribute(panel, kLed, ATTR_OFF_COLOR, 0x202020);
    int colour = 0;
    GetCtrlAttribute(panel, kLed, ATTR_ON_COLOR, &colour);
    EXPECT_EQ(colour, 0x00F000);
    GetCtrlAttribute(panel, kLed, ATTR_OFF_COLOR, &colour);
    EXPECT_EQ(colour, 0x202020);

    // The state can be written as an attribute or with SetCtrlVal, and both have to update the
    // spoken description, because a screen reader cannot convey the colour.
    SetCtrlAttribute(panel, kLed, ATTR_CTRL_VAL, 1);
    int value = 0;
    GetCtrlVal(panel, kLed, &value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(led->accessibleDescription(), "on");
    SetCtrlVal(panel, kLed, 0);
    EXPECT_EQ(led->accessibleDescription(), "off");
    EXPECT_EQ(SetCtrlAttribute(panel, kSpin, ATTR_ON_COLOR, 0), UIE_BAD_ATTRIBUTE);
}

// The LED takes the keyboard focus; a ring in the highlight colour around
// the lamp shows it, and goes with the focus.
TEST_F(ToolkitTest, LedDrawsFocusRingWhileFocused)
{
    QWidget* led = QtControlWidget(panel, kLed);
    led->setFocusPolicy(Qt::StrongFocus);
    SetCtrlVal(panel, kLed, 1);
    Show();
    // A widget holds the keyboard focus only in the active window. Checking this first keeps an
    // inactive window from looking like a missing ring.
    ASSERT_EQ(QApplication::activeWindow(), QtPanelWidget(panel));
    // Three pictures are taken: before, during and after the focus. The last has to equal the
    // first in every pixel, which shows that losing the focus repaints the LED and leaves nothing
    // of the ring behind.
    const QImage plain = led->grab().toImage();
    led->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(led->hasFocus());
    const QImage focused = led->grab().toImage();
    led->clearFocus();
    const QImage unfocused = led->grab().toImage();

    const QColor highlight = led->palette().color(QPalette::Highlight);
    const QPoint centre(led->width() / 2, led->height() / 2);
    const QPoint onRing(centre.x(), 1);  // the top of the ring, outside the lamp
    // Adds up the differences of the three channels, at most 765, and accepts less than 60. This
    // allows for edge smoothing, which blends the ring's pixels with their surroundings.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
    };
    EXPECT_TRUE(near(focused.pixelColor(onRing), highlight)) << focused.pixelColor(onRing).name().toStdString();
    // Without this check the test above could pass because the background at that point happens to
    // have the highlight colour.
    EXPECT_FALSE(near(plain.pixelColor(onRing), highlight));
    EXPECT_EQ(focused.pixelColor(centre), plain.pixelColor(centre)) << "the lamp itself is unchanged";
    EXPECT_EQ(unfocused, plain);
}

TEST_F(ToolkitTest, StringControlReadOnlyAndMaxLength)
{
    SetCtrlAttribute(panel, kEdit, ATTR_NO_EDIT_TEXT, 1);
    auto* edit = Widget<QLineEdit>(kEdit);
    EXPECT_TRUE(edit->isReadOnly());
    // A read-only field ignores the keys, so the following Enter finds no change and must not
    // commit.
    QTest::keyClicks(edit, "typed");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(Pass(), Events{});

    SetCtrlAttribute(panel, kEdit, ATTR_NO_EDIT_TEXT, 0);
    SetCtrlAttribute(panel, kEdit, ATTR_MAX_ENTRY_LENGTH, 4);
    QTest::keyClicks(edit, "123456");
    EXPECT_EQ(edit->text(), "1234");
}

TEST_F(ToolkitTest, ValuesOfEachKindAndWrongTypesAreRejected)
{
    SetCtrlVal(panel, kMessage, "Entladung");
    char text[32];
    GetCtrlVal(panel, kMessage, text, sizeof text);
    EXPECT_STREQ(text, "Entladung");

    SetCtrlVal(panel, kValue, -12.34);
    double reading = 0;
    GetCtrlVal(panel, kValue, &reading);
    EXPECT_DOUBLE_EQ(reading, -12.34);
    EXPECT_EQ(Pass(), Events{});

    // The type of the value has to suit the kind of control: text for a number or a number for
    // text gives UIE_BAD_ATTRIBUTE. An id that is not on the panel gives UIE_BAD_CONTROL.
    EXPECT_EQ(SetCtrlVal(panel, kSpin, "text"), UIE_BAD_ATTRIBUTE);
    EXPECT_EQ(SetCtrlVal(panel, kEdit, 3), UIE_BAD_ATTRIBUTE);
    EXPECT_EQ(SetCtrlVal(panel, 77, 3), UIE_BAD_CONTROL);
    EXPECT_EQ(SetCtrlAttribute(panel, kSpin, ATTR_VISIBLE, 0), 0);
    int visible = 1;
    GetCtrlAttribute(panel, kSpin, ATTR_VISIBLE, &visible);
    EXPECT_EQ(visible, 0);
}

// ---- no value --------------------------------------------------------------------------------

// "---" on a numeric control: no number to read, still enabled, and any
// value written afterwards shows again.
TEST_F(ToolkitTest, NoValueShowsDashesUntilTheProgramWritesAValue)
{
    auto* spin = Widget<QSpinBox>(kSpin);
    auto* reading = Widget<QDoubleSpinBox>(kValue);
    SetCtrlVal(panel, kSpin, 3);
    SetCtrlVal(panel, kValue, 1.25);
    // Kept so that the test can check below that the description set for "---" is taken back
    // completely.
    const QString description = spin->accessibleDescription();

    EXPECT_EQ(SetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, 1), 0);
    EXPECT_EQ(SetCtrlAttribute(panel, kValue, ATTR_NO_VALUE, 1), 0);
    EXPECT_EQ(Pass(), Events{}) << "no value is no commit";
    int noValue = 0;
    GetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, &noValue);
    EXPECT_EQ(noValue, 1);
    EXPECT_EQ(spin->text(), "---");
    EXPECT_EQ(reading->text(), "---");
    EXPECT_EQ(spin->accessibleDescription(), "no reading");
    EXPECT_TRUE(spin->isEnabled());
    int dimmed = 1;
    GetCtrlAttribute(panel, kSpin, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    // Recognisable start values: a read that fails with UIE_NO_VALUE must leave the caller's
    // variable unchanged, here 77 and below 7.5.
    int value = 77;
    EXPECT_EQ(GetCtrlVal(panel, kSpin, &value), UIE_NO_VALUE);
    EXPECT_EQ(value, 77);
    double number = 7.5;
    EXPECT_EQ(GetCtrlVal(panel, kValue, &number), UIE_NO_VALUE);
    EXPECT_EQ(number, 7.5);

    // Any write ends it, the value the control held before included.
    SetCtrlVal(panel, kSpin, 3);
    SetCtrlVal(panel, kValue, -2.5);
    GetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, &noValue);
    EXPECT_EQ(noValue, 0);
    EXPECT_EQ(spin->text(), "3");
    // In QSpinBox a special text stands in place of the minimum value. This line and the write of
    // -12 below check that the dashes leave neither a shifted range nor a real value that still
    // shows as "---".
    EXPECT_EQ(spin->minimum(), -12);
    EXPECT_EQ(spin->accessibleDescription(), description);
    EXPECT_EQ(reading->text(), "-2.50");
    GetCtrlVal(panel, kSpin, &value);
    EXPECT_EQ(value, 3);
    GetCtrlVal(panel, kValue, &number);
    EXPECT_EQ(number, -2.5);
    SetCtrlVal(panel, kSpin, -12);
    EXPECT_EQ(spin->text(), "-12") << "the real minimum is a number again";

    // Switching it off shows the value held before.
    SetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, 1);
    // Switching on twice must not store the dashed state as the value to return to. One switch off
    // is enough to bring back the -12 held before.
    SetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, 1);
    SetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, 0);
    EXPECT_EQ(spin->text(), "-12");
    EXPECT_EQ(Pass(), Events{});

    // Only numeric controls know this state; the string control refuses to set it and the LED
    // refuses to report it.
    EXPECT_EQ(SetCtrlAttribute(panel, kEdit, ATTR_NO_VALUE, 1), UIE_BAD_ATTRIBUTE);
    EXPECT_EQ(GetCtrlAttribute(panel, kLed, ATTR_NO_VALUE, &noValue), UIE_BAD_ATTRIBUTE);
}

// The operator leaves "---" with an arrow (landing on 0, or on the minimum
// when the range has no 0) or by typing a value; each is one commit.
TEST_F(ToolkitTest, OperatorLeavesNoValueWithASensibleCommittedValue)
{
    struct Case {
        const char* name;
        int minimum, maximum;
        Qt::Key key;     // Qt::Key_unknown: type `typed` and press Enter
        const char* typed;
        int expected;
    };
    // The landing does not depend on the direction or the size of the step: up, down and page up
    // from "---" all reach 0 when the range contains it. Otherwise it is the minimum, 2 for 2..9
    // and -9 for -9..-2. A typed value is taken as it is, the minimum -12 included.
    const Case cases[] = {
        {"up from ---", -12, 14, Qt::Key_Up, "", 0},
        {"down from ---", -12, 14, Qt::Key_Down, "", 0},
        {"page up from ---", -12, 14, Qt::Key_PageUp, "", 0},
        {"up, range above 0", 2, 9, Qt::Key_Up, "", 2},
        {"down, range below 0", -9, -2, Qt::Key_Down, "", -9},
        {"typed over ---", -12, 14, Qt::Key_unknown, "-5", -5},
        {"typed the minimum", -12, 14, Qt::Key_unknown, "-12", -12},
    };
    auto* spin = Widget<QSpinBox>(kSpin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const QSignalBlocker blocker(spin);  // no commit from the range moving the value
            spin->setRange(c.minimum, c.maximum);
        }
        // Writing the maximum first gives the control a held value that differs from each expected
        // result. A step that went on from the held value instead of from "---" would therefore
        // show.
        SetCtrlVal(panel, kSpin, c.maximum);
        SetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, 1);
        if (c.key != Qt::Key_unknown) {
            QTest::keyClick(spin, c.key);
        } else {
            spin->selectAll();
            QTest::keyClicks(spin, c.typed);
            QTest::keyClick(spin, Qt::Key_Return);
        }
        EXPECT_EQ(Pass(), Commit(kSpin));
        int noValue = 1;
        GetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, &noValue);
        EXPECT_EQ(noValue, 0);
        int value = 99;
        EXPECT_EQ(GetCtrlVal(panel, kSpin, &value), 0);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(spin->minimum(), c.minimum);
        // The next step goes on from there.
        QTest::keyClick(spin, Qt::Key_Up);
        // A second step proves that the control is back to normal: after landing on -9, for
        // instance, the arrow up has to give -8, again with a single commit.
        EXPECT_EQ(Pass(), Commit(kSpin));
        GetCtrlVal(panel, kSpin, &value);
        EXPECT_EQ(value, c.expected + 1);
    }

    // Enter on "---" itself commits nothing, and an indicator cannot be stepped.
    {
        const QSignalBlocker blocker(spin);
        spin->setRange(-12, 14);
    }
    SetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, 1);
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(Pass(), Events{});
    // As an indicator the control takes no input, so the arrow neither changes the dashes nor
    // commits anything.
    SetCtrlAttribute(panel, kSpin, ATTR_NO_EDIT_TEXT, 1);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(Pass(), Events{});
    EXPECT_EQ(spin->text(), "---");
}

// Writing what a control already shows leaves the widget alone; the write
// must still do everything else a write does, and the next different value
// must still show.
TEST_F(ToolkitTest, RepeatedWritesKeepTheirEffects)
{
    auto* spin = Widget<QSpinBox>(kSpin);
    auto* reading = Widget<QDoubleSpinBox>(kValue);
    auto* edit = Widget<QLineEdit>(kEdit);
    auto* message = Widget<QLabel>(kMessage);
    QWidget* led = QtControlWidget(panel, kLed);
    // The first round changes what the widgets show, while the second writes the same values again
    // and reaches the case where nothing needs redrawing. The different values after the loop then
    // have to appear as usual.
    for (int round = 0; round < 2; ++round) {
        SetCtrlVal(panel, kSpin, 4);
        SetCtrlVal(panel, kValue, 1.5);
        SetCtrlVal(panel, kEdit, "Mast 3");
        SetCtrlVal(panel, kMessage, "Entladung");
        SetCtrlVal(panel, kLed, 1);
    }
    SetCtrlVal(panel, kSpin, 5);
    SetCtrlVal(panel, kValue, 1.504);  // rounds to what is shown: still 1.50
    EXPECT_EQ(reading->text(), "1.50");
    // Two decimals are shown, so 1.504 still reads 1.50 but 1.506 has to become 1.51. The write in
    // between, which changed nothing on screen, must not get in the way.
    SetCtrlVal(panel, kValue, 1.506);
    SetCtrlVal(panel, kEdit, "Mast 4");
    SetCtrlVal(panel, kMessage, "Feld");
    SetCtrlVal(panel, kLed, 0);
    EXPECT_EQ(spin->text(), "5");
    EXPECT_EQ(reading->text(), "1.51");
    EXPECT_EQ(edit->text(), "Mast 4");
    EXPECT_EQ(message->text(), "Feld");
    EXPECT_EQ(led->accessibleDescription(), "off");

    // An equal value still ends "---".
    SetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, 1);
    SetCtrlAttribute(panel, kValue, ATTR_NO_VALUE, 1);
    // Both writes equal what the controls showed before the dashes, so a check for an unchanged
    // value must not skip them: the number has to come back.
    SetCtrlVal(panel, kSpin, 5);
    SetCtrlVal(panel, kValue, 1.51);
    EXPECT_EQ(spin->text(), "5");
    EXPECT_EQ(reading->text(), "1.51");
    int noValue = 1;
    GetCtrlAttribute(panel, kValue, ATTR_NO_VALUE, &noValue);
    EXPECT_EQ(noValue, 0);

    // A write replaces what the operator typed and did not commit, even when
    // the value is the one the control holds.
    spin->selectAll();
    QTest::keyClicks(spin, "9");
    // The spin box still holds 5 although its text now reads 9. Comparing only the held value
    // would leave the 9 standing, and the Enter below would then commit it.
    SetCtrlVal(panel, kSpin, 5);
    EXPECT_EQ(spin->text(), "5");
    QTest::keyClick(spin, Qt::Key_Return);
    // Text the operator changed and the program wrote back unchanged is no
    // longer the operator's: leaving the field commits nothing.
    QTest::keyClicks(edit, "x");
    // The text equals what the field shows, yet the write has to clear the mark left by typing.
    // The single Pass() below covers this Enter and the one on the spin box above.
    SetCtrlVal(panel, kEdit, "Mast 4x");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Pass(), Events{});
}

// A callback that runs a dialog (a nested event pass, or a popup) ends the
// pass it was called from: what the operator did before the dialog opened
// is not delivered after it ended, while what is done inside it is.
TEST_F(ToolkitTest, GestureQueuedBeforeADialogIsNotDeliveredAfterIt)
{
    struct Case {
        const char* name;
        std::function<void()> dialog;
        Events expected;
    };
    // The first case makes a gesture inside the dialog and runs a nested pass, so the check box
    // commit follows the button's. The second only shows a popup. In both, the second click on the
    // button must be missing from the result.
    const Case cases[] = {
        {"nested event pass",
         [this] {
             QTest::keyClick(Widget<QCheckBox>(kCheck), Qt::Key_Space);  // inside the dialog
             ProcessSystemEvents();
         },
         {{panel, kButton, EVENT_COMMIT}, {panel, kCheck, EVENT_COMMIT}}},
        {"message popup", [] { MessagePopup("Title", "Message"); }, {{panel, kButton, EVENT_COMMIT}}},
    };
    // Answers popups at once, so MessagePopup returns without waiting for an operator.
    SetPopupResponder([](const PopupRequest&) { return PopupAnswer{}; });
    Show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onCommit = [&c](int) { c.dialog(); };
        auto* button = Widget<QPushButton>(kButton);
        // Both clicks are queued before the pass begins. The callback of the first one opens the
        // dialog, which makes the second a gesture from before the dialog. The pass after that has
        // to be empty as well, so the click is dropped and not just postponed.
        QTest::mouseClick(button, Qt::LeftButton);  // two clicks in one pass
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(Pass(), c.expected);
        EXPECT_EQ(Pass(), Events{});
    }
}

// Every action an assistive tool can take commits as the mouse and the
// keyboard do; the program's own writes never commit.
TEST_F(ToolkitTest, AccessibleActionsCommitLikeTheOperator)
{
    SetCtrlVal(panel, kCheck, 1);
    SetCtrlVal(panel, kEdit, "Mast 3");
    SetCtrlVal(panel, kSpin, 3);
    EXPECT_EQ(Pass(), Events{});
    // The interface through which a screen reader would reach the widget, so the actions below
    // bypass both mouse and keyboard.
    auto accessible = [this](int control) { return QAccessible::queryAccessibleInterface(QtControlWidget(panel, control)); };

    struct Case {
        const char* name;
        int control;
        std::function<void(QAccessibleInterface*)> act;
    };
    // The two text cases build on each other and rely on this order: "Mast 3" becomes "Mast 4",
    // then "Neu " is inserted at position 0 to give "Neu Mast 4". Like typed text, a text set this
    // way is committed only by Enter or by leaving the field.
    const Case cases[] = {
        {"toggle", kCheck,
         [](QAccessibleInterface* a) { a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction()); }},
        {"set value", kSpin, [](QAccessibleInterface* a) { a->valueInterface()->setCurrentValue(7); }},
        {"set text, then Enter", kEdit,
         [this](QAccessibleInterface* a) {
             a->setText(QAccessible::Value, QStringLiteral("Mast 4"));
             QTest::keyClick(Widget<QLineEdit>(kEdit), Qt::Key_Return);
         }},
        {"insert text, then leave", kEdit,
         [this](QAccessibleInterface* a) {
             a->editableTextInterface()->insertText(0, QStringLiteral("Neu "));
             QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
             QApplication::sendEvent(Widget<QLineEdit>(kEdit), &focusOut);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* a = accessible(c.control);
        ASSERT_NE(a, nullptr);
        c.act(a);
        EXPECT_EQ(Pass(), Commit(c.control));
    }
    int on = 1;
    GetCtrlVal(panel, kCheck, &on);
    EXPECT_EQ(on, 0);
    int value = 0;
    GetCtrlVal(panel, kSpin, &value);
    EXPECT_EQ(value, 7);
    char text[32];
    GetCtrlVal(panel, kEdit, text, sizeof text);
    EXPECT_STREQ(text, "Neu Mast 4");

    // The same controls are now written by the program. The Enter afterwards must not turn the
    // written text into a commit.
    SetCtrlVal(panel, kCheck, 1);
    SetCtrlVal(panel, kEdit, "Mast 5");
    QTest::keyClick(Widget<QLineEdit>(kEdit), Qt::Key_Return);
    EXPECT_EQ(Pass(), Events{}) << "the program's writes";
}

// Instrument text that is no UTF-8 (Latin-1 from older firmware) shows
// readably, and reads back byte for byte until the operator edits it.
TEST_F(ToolkitTest, InstrumentTextIsKeptByteForByte)
{
    InsertTableRows(panel, kTable, VAL_APPEND, 1, VAL_USE_MASTER_CELL_TYPE);
    // A cell is given as column and row, both counted from 1. The same cell is item(0, 0) in the
    // Qt table, which counts from 0.
    const Point cell = MakePoint(1, 1);
    struct Case {
        const char* bytes;
        const char* shown;  // UTF-8
    };
    // The first two texts are not valid UTF-8 and are shown byte by byte, with 0x80 and 0x96 as
    // the euro sign and the dash that Windows-1252 has there. The third is valid UTF-8 and has to
    // be decoded as such, so it looks like the first on screen but reads back with different
    // bytes.
    const Case cases[] = {
        {"Messstelle S\xFC" "d", "Messstelle Süd"},
        {"\x80 5 \x96 6", "€ 5 – 6"},
        {"Messstelle S\xC3\xBC" "d", "Messstelle Süd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        SetCtrlVal(panel, kEdit, c.bytes);
        SetCtrlVal(panel, kMessage, c.bytes);
        SetTableCellVal(panel, kTable, cell, c.bytes);
        EXPECT_EQ(Widget<QLineEdit>(kEdit)->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(Widget<QLabel>(kMessage)->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(Widget<QTableWidget>(kTable)->item(0, 0)->text(), QString::fromUtf8(c.shown));
        char text[64];
        GetCtrlVal(panel, kEdit, text, sizeof text);
        EXPECT_STREQ(text, c.bytes);
        GetCtrlVal(panel, kMessage, text, sizeof text);
        EXPECT_STREQ(text, c.bytes);
        GetTableCellVal(panel, kTable, cell, text, sizeof text);
        EXPECT_STREQ(text, c.bytes);
    }
    // A short buffer cuts such text at a byte: each byte is one character.
    SetCtrlVal(panel, kEdit, "S\xFC\xFC" "d");
    // Room for two bytes and the terminator. The limit falls between the two FC bytes, and because
    // each one is a complete character here, the first is kept.
    char cut[3];
    GetCtrlVal(panel, kEdit, cut, sizeof cut);
    EXPECT_STREQ(cut, "S\xFC");

    // Once edited, the value is the UTF-8 of what is shown.
    auto* edit = Widget<QLineEdit>(kEdit);
    edit->end(false);
    QTest::keyClicks(edit, "x");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Pass(), Commit(kEdit));
    char text[64];
    GetCtrlVal(panel, kEdit, text, sizeof text);
    // After the edit the original bytes no longer apply to the text. Each ü now takes two bytes,
    // so the four bytes written plus the typed x read back as seven.
    EXPECT_STREQ(text, "S\xC3\xBC\xC3\xBC" "dx");
}

// A value outside the control's range is shown as reported, never pulled
// into the range; reading it fails as for "---", so the program cannot send
// a number the operator neither saw nor chose.
TEST_F(ToolkitTest, OutOfRangeValueShowsAsReportedAndReadsAsNoValue)
{
    auto* spin = Widget<QSpinBox>(kSpin);  // -12..14
    struct Case {
        int written;
        const char* shown;
        Qt::Key key;
        int landing;  // where the operator's first step lands
    };
    // The first step lands on the end of the range nearest to the reported value, whichever arrow
    // is pressed: 20 goes to 14 with up and with down, and -30 goes to -12. The control is then in
    // range and can be read again.
    const Case cases[] = {{20, "20", Qt::Key_Up, 14}, {20, "20", Qt::Key_Down, 14}, {-30, "-30", Qt::Key_Up, -12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // An ordinary value in between, so each case starts from within the range and not from the
        // landing of the one before.
        SetCtrlVal(panel, kSpin, 3);
        SetCtrlVal(panel, kSpin, c.written);
        EXPECT_EQ(spin->text(), c.shown);
        EXPECT_EQ(spin->accessibleDescription(), "out of range");
        int value = 99;
        EXPECT_EQ(GetCtrlVal(panel, kSpin, &value), UIE_NO_VALUE);
        EXPECT_EQ(value, 99);
        int noValue = 0;
        GetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, &noValue);
        EXPECT_EQ(noValue, 1);
        EXPECT_EQ(Pass(), Events{});
        QTest::keyClick(spin, c.key);
        EXPECT_EQ(Pass(), Commit(kSpin));
        EXPECT_EQ(GetCtrlVal(panel, kSpin, &value), 0);
        EXPECT_EQ(value, c.landing);
    }
    auto* reading = Widget<QDoubleSpinBox>(kValue);  // -1000..1000
    SetCtrlVal(panel, kValue, 5000.0);
    EXPECT_EQ(reading->text(), "5000.00");
    // NaN is no number at all, so there is nothing to show as reported and the dashes appear
    // instead. The 12.5 below shows that the control recovers from it.
    SetCtrlVal(panel, kValue, std::nan(""));
    EXPECT_EQ(reading->text(), "---");
    double number = 1.5;
    EXPECT_EQ(GetCtrlVal(panel, kValue, &number), UIE_NO_VALUE);
    SetCtrlVal(panel, kValue, 12.5);
    EXPECT_EQ(reading->text(), "12.50");
}

// The entry limit bounds typing only: text the program writes shows whole,
// takes no further characters, and shrinks back to the limit.
TEST_F(ToolkitTest, EntryLimitBoundsTypingNotTheProgramsText)
{
    auto* edit = Widget<QLineEdit>(kEdit);
    SetCtrlAttribute(panel, kEdit, ATTR_MAX_ENTRY_LENGTH, 4);
    SetCtrlVal(panel, kEdit, "123456");
    EXPECT_EQ(edit->text(), "123456");
    char text[16];
    GetCtrlVal(panel, kEdit, text, sizeof text);
    EXPECT_STREQ(text, "123456");
    int limit = 0;
    GetCtrlAttribute(panel, kEdit, ATTR_MAX_ENTRY_LENGTH, &limit);
    EXPECT_EQ(limit, 4);

    edit->end(false);
    QTest::keyClicks(edit, "7");
    EXPECT_EQ(edit->text(), "123456");
    // One character fewer leaves "12345", still over the limit of 4, so the 8 and the 9 are both
    // refused.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, "89");
    EXPECT_EQ(edit->text(), "12345");
    // Now the text is exactly at the limit. A key at the start of the field must be refused too,
    // instead of pushing the last character out.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClicks(edit, "0");
    EXPECT_EQ(edit->text(), "1234");
    // Deleting the 1 leaves "234" with room for one character: the a is taken and the b refused.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, "ab");
    EXPECT_EQ(edit->text(), "a234") << "the limit holds once the text fits";
}

// Where the desktop style activates items on a single click, a single click
// still only picks the item.
TEST_F(ToolkitTest, ListCommitsOnlyOnDoubleClickOrEnterWhateverTheStyle)
{
    // Changes a single hint and passes the others to the normal style. With this hint Qt activates
    // an item on the first click, so the toolkit cannot rely on activation alone as the sign of a
    // commit.
    class SingleClickStyle : public QProxyStyle {
    public:
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override
        {
            if (hint == QStyle::SH_ItemView_ActivateItemOnSingleClick)
                return 1;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    SingleClickStyle style;
    auto* list = Widget<QListWidget>(kList);
    list->setStyle(&style);
    for (int i = 0; i < 3; ++i)
        InsertListItem(panel, kList, -1, "Device", i);
    Show();
    const QPoint second = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(Pass(), Events{});
    int value = -1;
    GetCtrlVal(panel, kList, &value);
    EXPECT_EQ(value, 1);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(Pass(), Commit(kList));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(Pass(), Commit(kList));
    // setStyle does not take ownership, and the style is a local object that ends with this
    // function, while the list lives until TearDown. It has to let go of the style first.
    list->setStyle(nullptr);
}

// What a screen reader hears follows the current language.
TEST_F(ToolkitTest, AccessibleDescriptionsFollowTheLanguage)
{
    QWidget* led = QtControlWidget(panel, kLed);
    auto* spin = Widget<QSpinBox>(kSpin);
    SetCtrlAttribute(panel, kSpin, ATTR_NO_VALUE, 1);
    struct Case {
        int language;
        const char* off;
        const char* on;
        const char* noReading;
    };
    const Case cases[] = {{LANGUAGE_GERMAN, "aus", "an", "kein Messwert"},
                          {LANGUAGE_FRENCH, "éteint", "allumé", "aucune mesure"},
                          {LANGUAGE_ENGLISH, "off", "on", "no reading"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SetCtrlVal(panel, kLed, 0);
        // The LED is already off and the reading already dashed when the language changes, so the
        // event pass alone has to renew both descriptions, without a new write. The LED is then
        // switched on to check that a write uses the new language too.
        language = c.language;
        ProcessSystemEvents();
        EXPECT_EQ(led->accessibleDescription(), QString::fromUtf8(c.off));
        EXPECT_EQ(spin->accessibleDescription(), QString::fromUtf8(c.noReading));
        SetCtrlVal(panel, kLed, 1);
        EXPECT_EQ(led->accessibleDescription(), QString::fromUtf8(c.on));
    }
}

// ---- tables -----------------------------------------------------------------------------------

TEST_F(ToolkitTest, TableRowsInsertAppendAndDeleteToEnd)
{
    int rows = -1;
    InsertTableRows(panel, kTable, VAL_APPEND, 1, VAL_USE_MASTER_CELL_TYPE);
    InsertTableRows(panel, kTable, VAL_APPEND, 1, VAL_USE_MASTER_CELL_TYPE);
    SetTableCellVal(panel, kTable, MakePoint(1, 1), "first");
    SetTableCellVal(panel, kTable, MakePoint(1, 2), "second");
    // Inserting at row 1 pushes the existing rows down, so "first" is now in row 2 and "second" in
    // row 3. Row 4 does not exist and gives UIE_BAD_CELL.
    InsertTableRows(panel, kTable, 1, 1, VAL_USE_MASTER_CELL_TYPE);
    GetNumTableRows(panel, kTable, &rows);
    EXPECT_EQ(rows, 3);
    char text[16];
    GetTableCellVal(panel, kTable, MakePoint(1, 2), text, sizeof text);
    EXPECT_STREQ(text, "first");
    EXPECT_EQ(GetTableCellVal(panel, kTable, MakePoint(1, 4), text, sizeof text), UIE_BAD_CELL);

    // Deletes from row 2 through the last row, so of three rows only the first remains.
    EXPECT_EQ(DeleteTableRows(panel, kTable, 2, VAL_TO_END), 0);
    GetNumTableRows(panel, kTable, &rows);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(DeleteTableRows(panel, kTable, 1, VAL_TO_END), 0);
    GetNumTableRows(panel, kTable, &rows);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(DeleteTableRows(panel, kTable, 1, VAL_TO_END), 0) << "emptying an empty table";

    SetTableColumnAttribute(panel, kTable, 1, ATTR_LABEL_TEXT, "HORODATEUR");
    GetTableColumnAttribute(panel, kTable, 1, ATTR_LABEL_TEXT, text, sizeof text);
    EXPECT_STREQ(text, "HORODATEUR");
}

TEST_F(ToolkitTest, CellBackgroundReadsBackExactlyAndCellModeSticks)
{
    InsertTableRows(panel, kTable, VAL_APPEND, 1, VAL_USE_MASTER_CELL_TYPE);
    auto* table = Widget<QTableWidget>(kTable);
    int colour = 0;
    GetTableCellAttribute(panel, kTable, MakePoint(3, 1), ATTR_TEXT_BGCOLOR, &colour);
    // A cell without a colour of its own reports the background of the table's palette. The mask
    // removes the alpha byte that Qt keeps in the top eight bits, since the toolkit's colours have
    // only red, green and blue.
    EXPECT_EQ(colour, static_cast<int>(table->palette().color(QPalette::Base).rgb() & 0xFFFFFF));
    // Black is the number 0, so a stored 0 must not be taken for "no colour set".
    for (int written : {0xF8F8F8, 0xFFFFFF, 0x000000, 0x123456}) {
        SetTableCellAttribute(panel, kTable, MakePoint(2, 1), ATTR_TEXT_BGCOLOR, written);
        GetTableCellAttribute(panel, kTable, MakePoint(2, 1), ATTR_TEXT_BGCOLOR, &colour);
        EXPECT_EQ(colour, written);
    }

    int mode = -1;
    GetTableCellAttribute(panel, kTable, MakePoint(1, 1), ATTR_CELL_MODE, &mode);
    EXPECT_EQ(mode, VAL_HOT);
    SetTableCellAttribute(panel, kTable, MakePoint(1, 1), ATTR_CELL_MODE, VAL_INDICATOR);
    GetTableCellAttribute(panel, kTable, MakePoint(1, 1), ATTR_CELL_MODE, &mode);
    EXPECT_EQ(mode, VAL_INDICATOR);
    // The mode has to reach the Qt item as well, or the operator could still edit a cell that the
    // toolkit reports as an indicator.
    EXPECT_FALSE(table->item(0, 0)->flags() & Qt::ItemIsEditable);
}

TEST_F(ToolkitTest, RowHeightsAreFixed)
{
    auto* table = Widget<QTableWidget>(kTable);
    InsertTableRows(panel, kTable, VAL_APPEND, 2, VAL_USE_MASTER_CELL_TYPE);
    EXPECT_EQ(table->verticalHeader()->sectionResizeMode(1), QHeaderView::Fixed);
    SetTableRowAttribute(panel, kTable, 1, ATTR_ROW_HEIGHT, 22);
    SetTableRowAttribute(panel, kTable, 2, ATTR_ROW_HEIGHT, 26);
    // Text of several lines must not grow a fixed row when the table is shown.
    SetTableCellVal(panel, kTable, MakePoint(1, 1), "line 1\nline 2\nline 3\nline 4");
    Show();
    int height = 0;
    GetTableRowAttribute(panel, kTable, 1, ATTR_ROW_HEIGHT, &height);
    // The height is read through the toolkit and from the Qt table, whose row 0 is the toolkit's
    // row 1, so a stored number that differs from the real height would show.
    EXPECT_EQ(height, 22);
    EXPECT_EQ(table->rowHeight(0), 22);
    GetTableRowAttribute(panel, kTable, 2, ATTR_ROW_HEIGHT, &height);
    EXPECT_EQ(height, 26);
}

TEST_F(ToolkitTest, ActiveCellSetByProgramAndByOperatorClick)
{
    // Start values that are no answer. A table without rows has no active cell and reports 0, 0,
    // which cannot be mistaken for a cell because columns and rows count from 1.
    Point cell{9, 9};
    GetActiveTableCell(panel, kTable, &cell);
    EXPECT_EQ(cell.x, 0);
    EXPECT_EQ(cell.y, 0);

    InsertTableRows(panel, kTable, VAL_APPEND, 3, VAL_USE_MASTER_CELL_TYPE);
    for (int row = 1; row <= 3; ++row)
        SetTableRowAttribute(panel, kTable, row, ATTR_ROW_HEIGHT, 26);
    EXPECT_EQ(SetActiveTableCell(panel, kTable, MakePoint(3, 2)), 0);
    GetActiveTableCell(panel, kTable, &cell);
    EXPECT_EQ(cell.x, 3);
    EXPECT_EQ(cell.y, 2);
    EXPECT_EQ(SetActiveTableCell(panel, kTable, MakePoint(4, 1)), UIE_BAD_CELL);

    Show();
    auto* table = Widget<QTableWidget>(kTable);
    // Qt's index takes the row before the column, the reverse of MakePoint, and counts from 0.
    const QRect target = table->visualRect(table->model()->index(2, 1));  // column 2, row 3
    ASSERT_TRUE(target.isValid());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, target.center());
    GetActiveTableCell(panel, kTable, &cell);
    EXPECT_EQ(cell.x, 2);
    EXPECT_EQ(cell.y, 3);

    SetActiveTableCell(panel, kTable, MakePoint(1, 1));
    GetActiveTableCell(panel, kTable, &cell);
    EXPECT_EQ(cell.x, 1);
    EXPECT_EQ(cell.y, 1);
}

TEST_F(ToolkitTest, PictureCellsShowBitmapsWithAccessibleName)
{
    // The test draws its own bitmap, so it needs no pictures from the program. The file name
    // without its extension is what the cell reports as its accessible text further down.
    const QString file = workDir->filePath("WIFI2.bmp");
    QImage image(12, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(file, "BMP"));

    // Handles of loaded bitmaps are greater than 0. After a failed load the variable has to stay
    // 0, which is also what a picture cell without a bitmap reports.
    int missing = 0;
    EXPECT_LT(GetBitmapFromFile(workDir->filePath("Images/none.bmp").toUtf8().constData(), &missing), 0);
    EXPECT_EQ(missing, 0);
    int bitmap = 0;
    ASSERT_EQ(GetBitmapFromFile(file.toUtf8().constData(), &bitmap), 0);
    EXPECT_GT(bitmap, 0);

    InsertTableRows(panel, kTable, VAL_APPEND, 1, VAL_USE_MASTER_CELL_TYPE);
    int shown = -1;
    GetTableCellAttribute(panel, kTable, MakePoint(2, 1), ATTR_CTRL_VAL, &shown);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(SetTableCellAttribute(panel, kTable, MakePoint(2, 1), ATTR_CTRL_VAL, bitmap), 0);
    GetTableCellAttribute(panel, kTable, MakePoint(2, 1), ATTR_CTRL_VAL, &shown);
    EXPECT_EQ(shown, bitmap);
    const QModelIndex index = Widget<QTableWidget>(kTable)->model()->index(0, 1);
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), "WIFI2");
    EXPECT_EQ(index.data(Qt::DecorationRole).value<QPixmap>().size(), QSize(12, 10));

    // Columns have a type of their own: column 1 takes text and refuses a picture even with a
    // valid handle. Column 2 takes pictures but refuses a handle that was never given out.
    EXPECT_EQ(SetTableCellAttribute(panel, kTable, MakePoint(1, 1), ATTR_CTRL_VAL, bitmap), UIE_BAD_ATTRIBUTE)
        << "column 1 holds text";
    EXPECT_EQ(SetTableCellAttribute(panel, kTable, MakePoint(2, 1), ATTR_CTRL_VAL, 9999), UIE_BAD_BITMAP);
}

// ---- popups, wait cursor --------------------------------------------------------------------------

TEST(PopupTest, ResponderAnswersMessagesAndPromptsClampedTo32Characters)
{
    std::vector<PopupRequest> seen;
    PopupAnswer answer{true, std::string(40, 'p')};
    // The lambda holds the answer by reference, so a later assignment to it changes how the next
    // popup is answered. It also refers to local variables, which is why it has to be removed
    // before the test ends.
    SetPopupResponder([&](const PopupRequest& request) {
        seen.push_back(request);
        return answer;
    });
    EXPECT_EQ(MessagePopup("Error", "Port closed"), 0);
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    // The caller asks for up to 40 characters and the answer has 40, but the request carries a
    // limit of 32 and only 32 arrive. The x filling shows up in strlen if the terminator is
    // missing.
    EXPECT_EQ(PromptPopup("WLAN", "Password:", buffer, 40), VAL_PROMPT_OK);
    EXPECT_EQ(std::strlen(buffer), 32u);

    answer = PopupAnswer{false, "ignored"};
    EXPECT_EQ(PromptPopup("WLAN", "Password:", buffer, 32), VAL_PROMPT_CANCELLED);
    // Cancelling empties the buffer; neither the earlier password text nor the text in the answer
    // may remain in it.
    EXPECT_STREQ(buffer, "");

    const LocalMessage message{{{"Fehler", "Error", "Erreur"}}, {{"Nachricht", "Message", "Le message"}}};
    // The second argument is an index from 0 into the three texts, so 2 picks the French ones. 3
    // and -1 lie outside and show nothing, which makes four requests in all: one message, two
    // prompts and this one.
    ShowMessage(message, 2);
    ShowMessage(message, 3);
    ShowMessage(message, -1);
    SetPopupResponder(nullptr);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[0].isPrompt);
    EXPECT_EQ(seen[0].title, "Error");
    EXPECT_EQ(seen[0].message, "Port closed");
    EXPECT_TRUE(seen[1].isPrompt);
    EXPECT_EQ(seen[1].maxLength, 32);
    EXPECT_EQ(seen[3].title, "Erreur");
    EXPECT_EQ(seen[3].message, "Le message");
}

TEST(WaitCursorTest, NestedCallsBalance)
{
    SetWaitCursor(1);
    SetWaitCursor(1);
    SetWaitCursor(0);
    // Two calls with 1 and one with 0 leave one request open, so the cursor has to stay until the
    // second 0.
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    SetWaitCursor(0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    SetWaitCursor(0);  // unbalanced extra call is harmless
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A popup waits for the operator: it shows the arrow even under a wait
// cursor, which comes back once the popup is answered.
TEST(WaitCursorTest, PopupsShowTheArrowAndRestoreTheWaitCursor)
{
    std::vector<int> shapes;  // override cursor while each popup was open; -1 for none
    SetPopupResponder([&](const PopupRequest&) {
        const QCursor* cursor = QApplication::overrideCursor();
        shapes.push_back(cursor ? static_cast<int>(cursor->shape()) : -1);
        return PopupAnswer{};
    });
    // Room for the 32 characters a prompt can return and the terminator.
    char buffer[33];
    MessagePopup("Error", "Port closed");
    SetWaitCursor(1);
    MessagePopup("Error", "Port closed");
    const QCursor* afterMessage = QApplication::overrideCursor();
    PromptPopup("WLAN", "Password:", buffer, 32);
    const QCursor* afterPrompt = QApplication::overrideCursor();
    ASSERT_NE(afterMessage, nullptr);
    EXPECT_EQ(afterMessage->shape(), Qt::WaitCursor);
    ASSERT_NE(afterPrompt, nullptr);
    EXPECT_EQ(afterPrompt->shape(), Qt::WaitCursor);
    SetWaitCursor(0);
    SetPopupResponder(nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The first popup opened without a wait cursor and must not install an override of its own,
    // hence -1. The other two opened under the wait cursor and replaced it with the arrow.
    EXPECT_EQ(shapes, (std::vector<int>{-1, Qt::ArrowCursor, Qt::ArrowCursor}));
}

// ---- data directory, sleep, URL opener ---------------------------------------------------------

TEST(SystemTest, DataPathsSleepAndUrlOpenerHonourTheirBoundsAndHooks)
{
    const std::string saved = DataDirectory();
    SetDataDirectory("/opt/quorel");
    char path[32];
    // The joined path has 28 characters and needs 29 bytes with its terminator, so it fits into 32
    // but not into the 16 bytes used further down.
    ASSERT_TRUE(ResolveDataPath("Images/WIFI1.bmp", path, sizeof path));
    EXPECT_STREQ(path, "/opt/quorel/Images/WIFI1.bmp");
    // An absolute path is returned as it is, without the data directory in front.
    ASSERT_TRUE(ResolveDataPath("/etc/Quorel.uir", path, sizeof path));
    EXPECT_STREQ(path, "/etc/Quorel.uir");
    char small[16];
    std::memset(small, 0x7F, sizeof small);
    // A path that does not fit must not be cut short, since a shortened path could name another
    // file. The call fails and leaves the buffer unchanged.
    EXPECT_FALSE(ResolveDataPath("Images/WIFI1.bmp", small, sizeof small));
    EXPECT_EQ(small[0], 0x7F);
    SetDataDirectory(saved.c_str());

    std::vector<int> slept;
    // Passes each duration to the test in the order of the calls. The hook refers to a local
    // vector, so it is removed before that vector goes out of scope.
    SetSleepHook([&](int ms) { slept.push_back(ms); });
    Sleep(25);
    Sleep(50);
    SetSleepHook(nullptr);
    EXPECT_EQ(slept, (std::vector<int>{25, 50}));

    std::vector<std::string> opened;
    SetUrlOpenerHook([&](const char* url) { opened.emplace_back(url); });
    EXPECT_EQ(OpenUrl("http://192.168.4.1"), 0);
    SetUrlOpenerHook(nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://192.168.4.1"}));
    EXPECT_LT(OpenUrl("file:///etc/passwd"), 0) << "only web pages reach the desktop";
}

// ---- settings store -------------------------------------------------------------------------------

constexpr const char* kKey = "Software\\Kelmo\\Quorel";

// Each test points the configuration home at a temporary directory of its own, so the settings of
// the user who runs the tests are neither read nor changed. The variable belongs to the whole
// process and is put back afterwards.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld = old != nullptr;
        // The text is copied because the pointer from getenv may become invalid when UseConfigHome
        // calls setenv.
        if (old)
            oldValue = old;
    }
    void TearDown() override
    {
        // An unset variable and an empty one are different states, so a flag decides between
        // restoring the old value and removing the variable.
        if (hadOld)
            setenv("XDG_CONFIG_HOME", oldValue.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // A fresh configuration home holding `content` as Kelmo/Quorel.conf
    // (no file when content is null).
    void UseConfigHome(const QTemporaryDir& dir, const char* content)
    {
        setenv("XDG_CONFIG_HOME", dir.path().toUtf8().constData(), 1);
        if (!content)
            return;
        ASSERT_TRUE(QDir(dir.path()).mkpath("Kelmo"));
        QFile file(dir.filePath("Kelmo/Quorel.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when it goes out of scope at the end of this function, so
        // the content is on disk before the test reads the store.
        file.write(content);
    }
    bool hadOld = false;
    std::string oldValue;
};

TEST_F(SettingsStoreTest, ReadsOnlyStringsThatFitTheBufferAndLeavesItOtherwise)
{
    struct Case {
        const char* name;
        const char* content;   // null: no store at all
        const char* expected;  // null: the read fails
    };
    // The buffer has 20 bytes including the terminator, so 19 characters just fit. With 20 the
    // read fails as a whole instead of returning a shortened value. An unquoted comma makes the
    // entry a list, which is not accepted as a string either.
    const Case cases[] = {
        {"no store", nullptr, nullptr},
        {"no value", "[General]\nOther=EN\n", nullptr},
        {"French", "[General]\nLanguage=FR\n", "FR"},
        {"19 characters fit 20 bytes", "[General]\nLanguage=ABCDEFGHIJKLMNOPQRS\n", "ABCDEFGHIJKLMNOPQRS"},
        {"20 characters do not", "[General]\nLanguage=ABCDEFGHIJKLMNOPQRST\n", nullptr},
        {"a list is no string", "[General]\nLanguage=a, b\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        UseConfigHome(home, c.content);
        char buffer[20];
        std::memset(buffer, 0x55, sizeof buffer);
        int size = -1;
        const int result = RegReadString(REGKEY_HKCU, kKey, "Language", buffer, sizeof buffer, &size);
        if (c.expected) {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(buffer, c.expected);
            // The reported size includes the terminator, so "FR" gives 3.
            EXPECT_EQ(size, static_cast<int>(std::strlen(c.expected)) + 1);
        } else {
            EXPECT_LT(result, 0);
            // Every byte is compared, because a failed read must not leave even part of a value in
            // the buffer. The size keeps its -1 too.
            for (char byte : buffer)
                ASSERT_EQ(byte, 0x55) << "buffer changed on failure";
            EXPECT_EQ(size, -1);
        }
    }
}

TEST_F(SettingsStoreTest, WriteCreatesStoreUnderCurrentConfigHomeAndReadsBack)
{
    QTemporaryDir first;
    // Only the variable is set, with no file or subdirectory, so the write has to create both.
    UseConfigHome(first, nullptr);
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, kKey, "Language", "DE"), 0);
    // The file is read directly and not through RegReadString, which shows that the value has
    // reached the disk by the time the write returns.
    QFile file(first.filePath("Kelmo/Quorel.conf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains("[General]")) << content.toStdString();
    EXPECT_TRUE(content.contains("Language=DE")) << content.toStdString();
    char buffer[20] = {};
    ASSERT_EQ(RegReadString(REGKEY_HKCU, kKey, "Language", buffer, sizeof buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "DE");

    // The store follows the environment of each call, not that of the first.
    QTemporaryDir second;
    UseConfigHome(second, nullptr);
    // The new home has no store yet. A read that still returned "DE" would come from settings
    // remembered from the first directory.
    EXPECT_LT(RegReadString(REGKEY_HKCU, kKey, "Language", buffer, sizeof buffer, nullptr), 0);
    ASSERT_EQ(RegWriteString(REGKEY_HKCU, kKey, "Language", "FR"), 0);
    EXPECT_TRUE(QFileInfo::exists(second.filePath("Kelmo/Quorel.conf")));
    ASSERT_EQ(RegReadString(REGKEY_HKCU, kKey, "Language", buffer, sizeof buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "FR");

    // The last two parts of a key name the directory and the file of the store. With a single part
    // there is no file name, so the write has to fail.
    EXPECT_LT(RegWriteString(REGKEY_HKCU, "Kelmo", "Language", "FR"), 0) << "no application in the key";
}

}  // namespace
