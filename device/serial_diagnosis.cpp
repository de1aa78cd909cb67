// The cause of a failed open and its remedy in three languages.
#include "device/serial_diagnosis.h"

#include <cerrno>

namespace {

// Placeholders: %G the group, %H the programs holding the port.
const LocalText permissionWithGroup{
    {"Keine Berechtigung: der Gruppe \"%G\" beitreten (sudo usermod -aG %G $USER) oder die mitgelieferte "
     "udev-Regel 70-quorel.rules installieren, dann neu anmelden.",
     "No permission: join the group \"%G\" (sudo usermod -aG %G $USER) or install the udev rule "
     "70-quorel.rules shipped with Quorel, then log in again.",
     "Pas d'autorisation : rejoindre le groupe \"%G\" (sudo usermod -aG %G $USER) ou installer la règle udev "
     "70-quorel.rules fournie avec Quorel, puis se reconnecter."}};
// Chosen when the node's group is unknown or is "root". It holds no placeholder, so the
// replacements in Open_Failure_Advice leave it as it stands.
const LocalText permissionWithoutGroup{
    {"Keine Berechtigung: die mitgelieferte udev-Regel 70-quorel.rules installieren, dann neu anmelden.",
     "No permission: install the udev rule 70-quorel.rules shipped with Quorel, then log in again.",
     "Pas d'autorisation : installer la règle udev 70-quorel.rules fournie avec Quorel, puis se reconnecter."}};
const LocalText inUseBy{
    {"Wird von einem anderen Programm benutzt (%H): dieses beenden, dann erneut versuchen.",
     "In use by another program (%H): close it, then try again.",
     "Utilisé par un autre programme (%H) : le fermer, puis réessayer."}};
const LocalText inUse{
    {"Wird von einem anderen Programm benutzt: dieses beenden, dann erneut versuchen.",
     "In use by another program: close it, then try again.",
     "Utilisé par un autre programme : le fermer, puis réessayer."}};
const LocalText gone{
    {"Das Gerät ist nicht mehr da: es wurde abgezogen. Wieder einstecken und neu auswählen.",
     "The device is gone: it was unplugged. Plug it in again and select it anew.",
     "L'appareil n'est plus là : il a été débranché. Le rebrancher et le sélectionner à nouveau."}};

// Replaces every occurrence, since the permission text names %G twice. The placeholder must not be
// empty: an empty key matches at every position and the loop would not end.
std::string Replace(std::string text, const char* placeholder, const std::string& value)
{
    const std::string key(placeholder);
    // The search resumes behind the inserted value, so a value that itself contains the
    // placeholder is not expanded again. With "dialout" put in at position 5, it goes on at 12.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

}  // namespace

const LocalText noAccessSuffix{{" (kein Zugriff)", " (no access)", " (pas d'accès)"}};

OpenCause Open_Cause(int error)
{
    switch (error) {
        case EACCES:
        case EPERM: return OpenCause::NoPermission;
        // Claim_Port also reports a refused flock as EBUSY, so a lock held elsewhere ends here and
        // not under Unknown.
        case EBUSY: return OpenCause::InUse;
        case ENOENT:
        case ENODEV:
        case ENXIO: return OpenCause::Gone;
        // Takes 0 and every errno not listed above; the advice is then empty.
        default: return OpenCause::Unknown;
    }
}

std::string Open_Failure_Advice(const OpenFailure& failure, int lang)
{
    const LocalText* text = nullptr;
    switch (Open_Cause(failure.error)) {
        case OpenCause::NoPermission:
            // Joining "root" is no remedy anyone should be told.
            text = failure.group.empty() || failure.group == "root" ? &permissionWithoutGroup : &permissionWithGroup;
            break;
        // Without known holders the text must do without %H, or the operator would see empty
        // brackets.
        case OpenCause::InUse: text = failure.holders.empty() ? &inUse : &inUseBy; break;
        case OpenCause::Gone: text = &gone; break;
        case OpenCause::Unknown: return {};
    }
    const char* chosen = text->In(lang);
    if (chosen == nullptr) return {};
    // %H is filled last, so program names are never searched for %G. The reverse cannot matter for
    // a group from Device_Group, which rejects names containing a percent sign.
    return Replace(Replace(chosen, "%G", failure.group), "%H", failure.holders);
}
