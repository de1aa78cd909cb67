// Start-up, panels, callbacks, menu bars and the event pass.
#include "base/shared.h"
#include "ui/led_widget.h"
#include "ui/line_edit.h"
#include "ui/list_box.h"
#include "ui/qt_access.h"
#include "ui/spin_boxes.h"
#include "ui/system.h"
#include "ui/toolkit.h"
#include "ui/toolkit_internal.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QResource>
#include <QUiLoader>

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* PANEL_PROPERTY = "quorelPanel";

struct ControlRecord {
    QPointer<QWidget> widget;
    // The QLabel whose buddy the control is, found once at loading: the
    // forms never change, and searching the window costs on every dimming.
    QPointer<QLabel> label;
};

struct PanelRecord {
    QPointer<QWidget> window;
    std::map<int, ControlRecord> controls;
    int menuBar = 0;
};

// The registries live as long as the process and are never destroyed, so
// nothing depends on the order of static destruction against the
// application object.
std::map<int, PanelRecord>& Panels()
{
    static auto* panels = new std::map<int, PanelRecord>;
    return *panels;
}
std::map<int, int>& MenuBars()  // menu bar handle -> panel handle
{
    static auto* menuBars = new std::map<int, int>;
    return *menuBars;
}
std::map<std::string, PanelCallbackPtr>& PanelCallbacks()
{
    static auto* callbacks = new std::map<std::string, PanelCallbackPtr>;
    return *callbacks;
}
std::map<std::string, CtrlCallbackPtr>& CtrlCallbacks()
{
    static auto* callbacks = new std::map<std::string, CtrlCallbackPtr>;
    return *callbacks;
}
std::map<std::string, MenuCallbackPtr>& MenuCallbacks()
{
    static auto* callbacks = new std::map<std::string, MenuCallbackPtr>;
    return *callbacks;
}
// Resource files registered so far: canonical path -> map root.
std::map<QString, QString>& ResourceRoots()
{
    static auto* roots = new std::map<QString, QString>;
    return *roots;
}

QApplication* application = nullptr;
int nextPanel = 1;
int nextMenuBar = 1;
int callbackDepth = 0;  // > 0 while a program callback runs
// Counts the loops that a callback ran of its own (a nested event pass, a
// popup). A pass stops delivering its batch once this moves: what is left
// was done before that dialog opened, and the operator has since seen it.
unsigned nestedLoops = 0;
// Operator actions waiting for their callbacks. They run from
// ProcessSystemEvents after Qt's own pass, never from inside Qt's event
// dispatch: a callback that enters a dialog loop would otherwise run nested in
// Qt's posted-event delivery, where the dialog's own paint requests are never
// delivered.
std::deque<std::function<void()>>& PendingCallbacks()
{
    static auto* pending = new std::deque<std::function<void()>>;
    return *pending;
}
int waitCursorDepth = 0;

// Creates the LED for the custom class name used in the forms, and our
// controls for Qt's spin boxes, line edits and list widgets.
class PanelLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        QWidget* widget = nullptr;
        if (className == QLatin1String("QuorelLed"))
            widget = new QuorelLed(parent);
        else if (className == QLatin1String("QSpinBox"))
            widget = new QuorelSpinBox(parent);
        else if (className == QLatin1String("QDoubleSpinBox"))
            widget = new QuorelDoubleSpinBox(parent);
        else if (className == QLatin1String("QLineEdit"))
            widget = new QuorelLineEdit(parent);
        else if (className == QLatin1String("QListWidget"))
            widget = new QuorelListBox(parent);
        else
            return QUiLoader::createWidget(className, parent, name);
        widget->setObjectName(name);
        return widget;
    }
};

PanelLoader& Loader()
{
    static auto* loader = [] {
        // Every class the forms name is Qt's own or made above. The loader's
        // constructor would load every Designer plugin in the library paths
        // (Qt Quick's among them: some 8 MiB of libraries the program never
        // uses), so it is built while those paths are empty.
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({});
        auto* l = new PanelLoader;
        QCoreApplication::setLibraryPaths(libraryPaths);
        l->clearPluginPaths();
        return l;
    }();
    return *loader;
}

// The close box, and activation, of panel windows.
class PanelEventFilter : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        const int panel = object->property(PANEL_PROPERTY).toInt();
        switch (event->type()) {
        case QEvent::Close:
            // The window stays; the program decides what closing means.
            event->ignore();
            if (panel > 0)
                toolkit::PostPanelEvent(panel, EVENT_CLOSE);
            return true;
        case QEvent::WindowActivate:
            if (panel > 0)
                toolkit::PostPanelEvent(panel, EVENT_GOT_FOCUS);
            break;
        case QEvent::WindowDeactivate:
            if (panel > 0)
                toolkit::PostPanelEvent(panel, EVENT_LOST_FOCUS);
            break;
        default:
            break;
        }
        return false;
    }
};

PanelEventFilter& EventFilter()
{
    static auto* filter = new PanelEventFilter;
    return *filter;
}

PanelRecord* FindPanel(int panel)
{
    auto it = Panels().find(panel);
    if (it == Panels().end() || it->second.window.isNull())
        return nullptr;
    return &it->second;
}

const ControlRecord* FindControl(int panel, int control)
{
    PanelRecord* record = FindPanel(panel);
    if (!record)
        return nullptr;
    auto it = record->controls.find(control);
    return it == record->controls.end() ? nullptr : &it->second;
}

// Registers the resource file once under a root of its own, so several files
// can be loaded side by side. Returns the root, or an empty string.
QString RegisterResourceFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return {};
    const QString canonical = info.canonicalFilePath();
    auto it = ResourceRoots().find(canonical);
    if (it != ResourceRoots().end())
        return it->second;
    const QString root = QStringLiteral("/quorel-uir-%1").arg(ResourceRoots().size() + 1);
    if (!QResource::registerResource(canonical, root))
        return {};
    ResourceRoots().emplace(canonical, root);
    return root;
}

template <typename Callback>
Callback FindCallback(const std::map<std::string, Callback>& registry, const QObject* object)
{
    const QByteArray name = object->property("callback").toString().toUtf8();
    if (name.isEmpty())
        return nullptr;
    auto it = registry.find(name.toStdString());
    return it == registry.end() ? nullptr : it->second;
}

struct CallbackScope {
    CallbackScope() { ++callbackDepth; }
    ~CallbackScope() { --callbackDepth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

// Queues the delivery of an event: at delivery, `target` gives the object
// that names the callback (nullptr when the event has lost its target), and
// `invoke` calls the callback found under that name.
template <typename Callback, typename Target, typename Invoke>
void QueueCallback(const std::map<std::string, Callback>& registry, Target target, Invoke invoke)
{
    PendingCallbacks().push_back([&registry, target, invoke] {
        const QObject* object = target();
        if (!object)
            return;
        Callback callback = FindCallback(registry, object);
        if (!callback)
            return;
        CallbackScope scope;
        invoke(callback);
    });
}

void WireMenus(QMainWindow* window, int menuBar)
{
    for (QAction* action : window->findChildren<QAction*>()) {
        const QVariant id = action->property("menuId");
        if (!id.isValid() || action->menu() != nullptr)
            continue;
        const int item = id.toInt();
        QObject::connect(action, &QAction::triggered, action,
                         [menuBar, item] { toolkit::PostMenuEvent(menuBar, item); });
    }
}

}  // namespace

// ---- internal services -------------------------------------------------------

namespace toolkit {

bool Ready() { return application != nullptr; }

QWidget* PanelWindow(int panel)
{
    PanelRecord* record = FindPanel(panel);
    return record ? record->window.data() : nullptr;
}

QWidget* Control(int panel, int control)
{
    const ControlRecord* record = FindControl(panel, control);
    return record ? record->widget.data() : nullptr;
}

QLabel* ControlLabel(int panel, int control)
{
    const ControlRecord* record = FindControl(panel, control);
    return record ? record->label.data() : nullptr;
}

int MenuBarPanel(int menuBar)
{
    auto it = MenuBars().find(menuBar);
    if (it == MenuBars().end() || !FindPanel(it->second))
        return 0;
    return it->second;
}

QMenuBar* MenuBarWidget(int menuBar)
{
    auto* window = qobject_cast<QMainWindow*>(PanelWindow(MenuBarPanel(menuBar)));
    return window ? qobject_cast<QMenuBar*>(window->menuWidget()) : nullptr;
}

QAction* MenuItemAction(int menuBar, int menuItem)
{
    QMenuBar* bar = MenuBarWidget(menuBar);
    if (!bar)
        return nullptr;
    QWidget* window = bar->window();
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        const QVariant id = menu->property("menuId");
        if (id.isValid() && id.toInt() == menuItem)
            return menu->menuAction();
    }
    for (QAction* action : window->findChildren<QAction*>()) {
        const QVariant id = action->property("menuId");
        if (id.isValid() && id.toInt() == menuItem)
            return action;
    }
    return nullptr;
}

void NestedLoopRuns() { ++nestedLoops; }

void PostCtrlEvent(int panel, int control, QWidget* widget, int event)
{
    QPointer<QWidget> guard(widget);
    QueueCallback(
        CtrlCallbacks(),
        [panel, control, guard]() -> QWidget* {
            // The gesture counts against the control as it stands now: once
            // dimmed, hidden or discarded, nothing is delivered.
            if (guard.isNull() || Control(panel, control) != guard.data() || !guard->isEnabled() ||
                !guard->isVisibleTo(guard->window()))
                return nullptr;
            return guard.data();
        },
        [panel, control, event](CtrlCallbackPtr callback) { callback(panel, control, event, nullptr, 0, 0); });
}

void PostPanelEvent(int panel, int event)
{
    QueueCallback(
        PanelCallbacks(), [panel] { return PanelWindow(panel); },
        [panel, event](PanelCallbackPtr callback) { callback(panel, event, nullptr, 0, 0); });
}

void PostMenuEvent(int menuBar, int menuItem)
{
    QueueCallback(
        MenuCallbacks(), [menuBar] { return MenuBarWidget(menuBar); },
        [menuBar, menuItem](MenuCallbackPtr callback) {
            callback(menuBar, menuItem, nullptr, MenuBarPanel(menuBar));
        });
}

void FollowLanguage()
{
    static int followed = -1;
    if (language == followed)
        return;
    followed = language;
    for (auto& [panel, record] : Panels()) {
        for (auto& [control, entry] : record.controls) {
            if (auto* led = qobject_cast<QuorelLed*>(entry.widget.data()))
                led->retranslate();
            else if (auto* numeric = qobject_cast<QuorelSpinBox*>(entry.widget.data()))
                numeric->retranslate();
            else if (auto* doubleNumeric = qobject_cast<QuorelDoubleSpinBox*>(entry.widget.data()))
                doubleNumeric->retranslate();
        }
    }
}

}  // namespace toolkit

// ---- callbacks -------------------------------------------------------------------

void RegisterPanelCallback(const char* name, PanelCallbackPtr callback)
{
    if (name)
        PanelCallbacks()[name] = callback;
}

void RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback)
{
    if (name)
        CtrlCallbacks()[name] = callback;
}

void RegisterMenuCallback(const char* name, MenuCallbackPtr callback)
{
    if (name)
        MenuCallbacks()[name] = callback;
}

// ---- start-up ----------------------------------------------------------------------

int InitCVIRTE(int argc, char* argv[])
{
    if (application)
        return 1;
    // Without any window system Qt would abort; report the failure instead.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return 0;
    // QApplication keeps references to argc and argv for its whole life, so
    // both are copied into storage that lives as long as the process.
    static int storedArgc = 0;
    static std::vector<std::string> storedArgs;
    static std::vector<char*> storedArgv;
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        storedArgs.emplace_back(argv[i]);
    if (storedArgs.empty())
        storedArgs.emplace_back("quorel");
    for (std::string& arg : storedArgs)
        storedArgv.push_back(arg.data());
    storedArgv.push_back(nullptr);
    storedArgc = static_cast<int>(storedArgs.size());

    QCoreApplication::setOrganizationName(QStringLiteral("Kelmo"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorel"));
    // Never destroyed: panels, pictures and the application object stay
    // valid until the process ends.
    application = new QApplication(storedArgc, storedArgv.data());
    QApplication::setQuitOnLastWindowClosed(false);
    return 1;
}

// ---- panels --------------------------------------------------------------------------

namespace {

// Runs `body` on the panel's window, or returns UIE_BAD_PANEL.
template <typename Body>
int WithPanel(int panel, Body body)
{
    QWidget* window = toolkit::PanelWindow(panel);
    return window ? body(window) : UIE_BAD_PANEL;
}

}  // namespace

int LoadPanel(int parentPanel, const char* file, int resourceId)
{
    if (!application)
        return UIE_NOT_INITIALIZED;
    if (parentPanel != 0)
        return UIE_BAD_PANEL;
    char path[4096];
    if (!file || !ResolveDataPath(file, path, sizeof path))
        return UIE_FILE_NOT_FOUND;
    const QString root = RegisterResourceFile(QString::fromUtf8(path));
    if (root.isEmpty())
        return UIE_FILE_NOT_FOUND;

    QFile form(QStringLiteral(":%1/panels/%2.ui").arg(root).arg(resourceId));
    if (!form.open(QIODevice::ReadOnly))
        return UIE_RESOURCE_NOT_FOUND;
    QWidget* window = Loader().load(&form, nullptr);
    if (!window)
        return UIE_RESOURCE_NOT_FOUND;

    const int panel = nextPanel++;
    window->setProperty(PANEL_PROPERTY, panel);
    window->installEventFilter(&EventFilter());
    PanelRecord& record = Panels()[panel];
    record.window = window;

    // Each control's label: the first QLabel whose buddy it is.
    std::map<const QWidget*, QLabel*> labels;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (const QWidget* buddy = label->buddy())
            labels.emplace(buddy, label);  // keeps the first
    }
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const QVariant id = widget->property("ctrlId");
        if (!id.isValid())
            continue;
        const int control = id.toInt();
        if (record.controls.count(control))
            continue;  // the first control with an identifier keeps it
        auto found = labels.find(widget);
        QLabel* label = found == labels.end() ? nullptr : found->second;
        record.controls.emplace(control, ControlRecord{widget, label});
        // A screen reader names the control after its label.
        if (label && widget->accessibleName().isEmpty())
            widget->setAccessibleName(toolkit::StripMnemonic(label->text()));
        toolkit::WireControl(panel, control, widget);
    }

    if (auto* mainWindow = qobject_cast<QMainWindow*>(window)) {
        if (qobject_cast<QMenuBar*>(mainWindow->menuWidget())) {
            record.menuBar = nextMenuBar++;
            MenuBars()[record.menuBar] = panel;
            WireMenus(mainWindow, record.menuBar);
        }
    }
    return panel;
}

int DiscardPanel(int panel)
{
    PanelRecord* record = FindPanel(panel);
    if (!record)
        return UIE_BAD_PANEL;
    QWidget* window = record->window.data();
    if (record->menuBar)
        MenuBars().erase(record->menuBar);
    Panels().erase(panel);
    window->hide();
    // A callback of this very panel may still be on the stack.
    if (callbackDepth > 0)
        window->deleteLater();
    else
        delete window;
    return UIE_NO_ERROR;
}

int DisplayPanel(int panel)
{
    return WithPanel(panel, [&](QWidget* window) -> int {
        window->show();
        window->raise();
        window->activateWindow();
        return UIE_NO_ERROR;
    });
}

int HidePanel(int panel)
{
    return WithPanel(panel, [&](QWidget* window) -> int {
        window->hide();
        return UIE_NO_ERROR;
    });
}

int GetPanelMenuBar(int panel)
{
    PanelRecord* record = FindPanel(panel);
    if (!record)
        return UIE_BAD_PANEL;
    return record->menuBar > 0 ? record->menuBar : UIE_BAD_MENU_ITEM;
}

int SetPanelAttribute(int panel, UiAttribute attribute, const char* text)
{
    return WithPanel(panel, [&](QWidget* window) -> int {
        if (attribute != ATTR_TITLE)
            return UIE_BAD_ATTRIBUTE;
        window->setWindowTitle(toolkit::FromProgram(text));
        return UIE_NO_ERROR;
    });
}

int GetPanelAttribute(int panel, UiAttribute attribute, char* buffer, std::size_t size)
{
    return WithPanel(panel, [&](QWidget* window) -> int {
        if (attribute != ATTR_TITLE || !buffer)
            return UIE_BAD_ATTRIBUTE;
        toolkit::CopyText(window->windowTitle(), buffer, size);
        return UIE_NO_ERROR;
    });
}

int GetPanelAttribute(int panel, UiAttribute attribute, int* value)
{
    return WithPanel(panel, [&](QWidget* window) -> int {
        if (attribute != ATTR_VISIBLE || !value)
            return UIE_BAD_ATTRIBUTE;
        *value = window->isVisible() ? 1 : 0;
        return UIE_NO_ERROR;
    });
}

// ---- menu bar ------------------------------------------------------------------------

int SetMenuBarAttribute(int menuBar, int menuItem, UiAttribute attribute, const char* text)
{
    if (!toolkit::MenuBarWidget(menuBar))
        return UIE_BAD_PANEL;
    QAction* action = toolkit::MenuItemAction(menuBar, menuItem);
    if (!action)
        return UIE_BAD_MENU_ITEM;
    if (attribute != ATTR_MENU_NAME)
        return UIE_BAD_ATTRIBUTE;
    const QString caption = toolkit::EscapeMnemonic(toolkit::FromProgram(text));
    if (QMenu* menu = action->menu())
        menu->setTitle(caption);  // also the text of its action
    else
        action->setText(caption);
    return UIE_NO_ERROR;
}

int GetMenuBarAttribute(int menuBar, int menuItem, UiAttribute attribute, char* buffer, std::size_t size)
{
    if (!toolkit::MenuBarWidget(menuBar))
        return UIE_BAD_PANEL;
    QAction* action = toolkit::MenuItemAction(menuBar, menuItem);
    if (!action)
        return UIE_BAD_MENU_ITEM;
    if (attribute != ATTR_MENU_NAME || !buffer)
        return UIE_BAD_ATTRIBUTE;
    toolkit::CopyText(toolkit::StripMnemonic(action->text()), buffer, size);
    return UIE_NO_ERROR;
}

// ---- event pass ----------------------------------------------------------------------

int ProcessSystemEvents()
{
    if (!application)
        return UIE_NOT_INITIALIZED;
    toolkit::FollowLanguage();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    // The callbacks of the input handled just now run in this same pass; a
    // callback's own event passes (a dialog loop) deliver what comes later.
    if (callbackDepth > 0)
        toolkit::NestedLoopRuns();
    std::deque<std::function<void()>> ready;
    ready.swap(PendingCallbacks());
    const unsigned loops = nestedLoops;
    for (auto& deliver : ready) {
        if (nestedLoops != loops)
            break;  // a callback ran a dialog: the rest predates it
        deliver();
    }
    if (callbackDepth == 0)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return UIE_NO_ERROR;
}

void SetWaitCursor(int on)
{
    if (!application)
        return;
    if (on) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        ++waitCursorDepth;
    } else if (waitCursorDepth > 0) {
        QApplication::restoreOverrideCursor();
        --waitCursorDepth;
    }
}

// ---- test access -----------------------------------------------------------------------

QWidget* QtPanelWidget(int panel) { return toolkit::PanelWindow(panel); }
QWidget* QtControlWidget(int panel, int control) { return toolkit::Control(panel, control); }
QAction* QtMenuItemAction(int menuBar, int menuItem) { return toolkit::MenuItemAction(menuBar, menuItem); }
