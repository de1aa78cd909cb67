#include "base/alarm_kind_names.h"

namespace {

struct KindName {
    std::string_view key;
    LocalText name;
};

constexpr KindName kNames[] = {
    {"negativeField", {{"Hohes Feld (negativ)", "High field (negative)", "Champ élevé (négatif)"}}},
    {"positiveField", {{"Hohes Feld (positiv)", "High field (positive)", "Champ élevé (positif)"}}},
    {"rapidChange", {{"Schnelle Feldänderung", "Rapid field change", "Variation rapide du champ"}}},
    {"discharge", {{"Entladung", "Discharge", "Décharge"}}},
    {"station", {{"Station", "Station", "Station"}}},
    // The lightning warning's levels 1 and 2 in the alarm log.
    {"watch", {{"Gewitter-Vorwarnung", "Lightning watch", "Vigilance orage"}}},
    {"warning", {{"Gewitterwarnung", "Lightning warning", "Alerte orage"}}},
};

constexpr LocalText kLevels[] = {{{"Keine Gefahr", "Clear", "Pas de danger"}},
                                 {{"Vorwarnung", "Watch", "Vigilance"}},
                                 {{"Warnung", "Warning", "Alerte"}}};

}  // namespace

const LocalText& WarningLevelText(int level) { return kLevels[level <= 0 ? 0 : level >= 2 ? 2 : 1]; }

const LocalText* AlarmKindName(std::string_view key)
{
    for (const KindName& kind : kNames)
        if (kind.key == key) return &kind.name;
    return nullptr;
}
