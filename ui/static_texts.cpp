/*
 * Ties each piece of fixed wording to the place where it is shown, as plain data with no logic of
 * its own. A row names its target by panel, identifier, column and kind, then gives the wording in
 * German, English and French, in that order. Other code reaches the rows through the array
 * together with its length. Both are const, so they are visible outside this file only because the
 * included header declares them extern first.
 */
#include "ui/static_texts.h"

#include "ui/ids.h"

namespace {
using K = TextKind;
}

// The three strings are told apart by position alone, so swapping two compiles and shows the wrong
// language. An identifier does not pick out a row by itself: MAIN_EVENT_TABLE occurs four times,
// as the headers of columns 1, 4 and 6 and, with column 0 and K::Label, as the label of the table
// itself. Panel title rows carry 0 as their identifier. Some wording is repeated, such as
// "Funknetzwerke" for the network panel's title and its table's label, so rewording one leaves the
// other as it was. Keep the accented letters in UTF-8, the encoding the toolkit takes.
const StaticText staticTexts[] = {
    // Menu bar.
    {MENU_BAR_TEXTS, MENU_PROJECT, 0, K::MenuTitle, {{"Projekt", "Project", "Projet"}}},
    {MENU_BAR_TEXTS, MENU_ABOUT, 0, K::MenuItem, {{"Über das Programm", "About", "Le logiciel"}}},
    {MENU_BAR_TEXTS, MENU_QUIT, 0, K::MenuItem, {{"Beenden", "Quit", "Quitter"}}},
    {MENU_BAR_TEXTS, MENU_SETTINGS, 0, K::MenuTitle, {{"Einstellungen", "Settings", "Réglages"}}},
    {MENU_BAR_TEXTS, MENU_LANGUAGE, 0, K::MenuItem, {{"Sprache", "Language", "Langue"}}},

    // Main panel.
    {MAIN, MAIN_CONNECT, 0, K::Label, {{"HARDWARE ÖFFNEN", "CONNECT DEVICE", "RACCORDER APPAREIL"}}},
    {MAIN, MAIN_CLOSE, 0, K::Label, {{"SCHLIEßEN", "CLOSE", "FERMER"}}},
    {MAIN, MAIN_NETWORK, 0, K::Label, {{"NETZWERK EINRICHTEN", "NETWORK SETTINGS", "CONFIGURER RÉSEAU"}}},
    {MAIN, MAIN_EVENT_TABLE, 1, K::ColumnHeader, {{"ZEITSTEMPEL", "TIME STAMP", "HORODATEUR"}}},
    {MAIN, MAIN_EVENT_TABLE, 4, K::ColumnHeader, {{"E", "E", "D"}}},
    {MAIN, MAIN_EVENT_TABLE, 6, K::ColumnHeader, {{"RH", "RH", "HR"}}},
    {MAIN, MAIN_CONNECTED_LED, 0, K::Label,
     {{"Verbunden mit USB- Gerät:", "Connected with USB device:", "Connecté avec appareil USB:"}}},
    {MAIN, MAIN_DEVICE_NAME, 0, K::Label, {{"Gerätename", "Device name", "Nom d'appareil"}}},
    {MAIN, MAIN_CHANGE_NAME, 0, K::Label,
     {{"GERÄTENAME ÄNDERN", "CHANGE DEVICE NAME", "MODIFIER NOM D'APPAREIL"}}},
    {MAIN, MAIN_TEMPERATURE, 0, K::Label, {{"Temp.", "Temp.", "Temp."}}},
    {MAIN, MAIN_HUMIDITY, 0, K::Label, {{"RH", "RH", "HR"}}},
    {MAIN, MAIN_NEG_FIELD_TEXT, 0, K::Value, {{"Negatives Feld", "Negative field", "Champ négative"}}},
    {MAIN, MAIN_POS_FIELD_TEXT, 0, K::Value, {{"Positives Feld", "Positive field", "Champ positive"}}},
    {MAIN, MAIN_DISCHARGE_TEXT, 0, K::Value, {{"Endladung", "Discharge", "Décharge"}}},
    {MAIN, MAIN_DATE_TIME, 0, K::Label, {{"Datum und Uhrzeit", "Date and Time", "Date et heure"}}},
    {MAIN, MAIN_TIME_ZONE, 0, K::Label, {{"Zeitzone", "Time zone", "Fuseau horaire"}}},
    {MAIN, MAIN_SUMMER_TIME, 0, K::Label,
     {{"Automatische Sommerzeit", "Automatic summer time", "Heure d'été automatique"}}},
    {MAIN, MAIN_UPDATE_LOG, 0, K::Label, {{"AKTUALISIEREN", "UPDATE", "MISE À JOUR"}}},
    {MAIN, MAIN_RESET_LOG, 0, K::Label, {{"ZURÜCKSETZEN", "RESET", "REMISE À ZÉRO"}}},
    {MAIN, MAIN_EVENT_TABLE, 0, K::Label, {{"Ereignisse", "Results", "Résultats"}}},

    // Device-selection panel.
    {DEVICE, 0, 0, K::PanelTitle, {{"Gerät auswählen", "Select device", "Sélectionner appareil"}}},
    {DEVICE, DEVICE_SELECT, 0, K::Label, {{"AUSWÄHLEN", "SELECT", "SÉLECTIONNER"}}},
    {DEVICE, DEVICE_CANCEL, 0, K::Label, {{"ABBRECHEN", "CANCEL", "ANNULER"}}},

    // Network panel.
    {NETWORK, 0, 0, K::PanelTitle, {{"Funknetzwerke", "Wireless networks", "Réseau WiFi"}}},
    {NETWORK, NETWORK_UPDATE, 0, K::Label, {{"AKTUALISIEREN", "UPDATE", "MISE À JOUR"}}},
    {NETWORK, NETWORK_CLOSE, 0, K::Label, {{"SCHLIEßEN", "CLOSE", "FERMER"}}},
    {NETWORK, NETWORK_WLAN_LED, 0, K::Label, {{"WLAN- Status:", "WLAN status:", "Statut WLAN:"}}},
    {NETWORK, NETWORK_WEB_LED, 0, K::Label, {{"Web- Server:", "Web server:", "Serveur Web:"}}},
    {NETWORK, NETWORK_WLAN_TEXT, 0, K::Value, {{"WLAN- Verbindung", "WLAN connection", "Connexion WLAN"}}},
    {NETWORK, NETWORK_TABLE, 0, K::Label, {{"Funknetzwerke", "Wireless networks", "Réseau WiFi"}}},
    {NETWORK, NETWORK_HOSTNAME, 0, K::Label, {{"Hostname", "Host name", "Nom d'hôte"}}},
    {NETWORK, NETWORK_LOCAL_IP_1, 0, K::Label, {{"Lokale IP", "Local IP", "IP local"}}},
    {NETWORK, NETWORK_GATEWAY_1, 0, K::Label, {{"Gateway IP", "Gateway IP", "IP passerelle"}}},
    {NETWORK, NETWORK_MAC, 0, K::Label, {{"MAC- Adresse", "MAC address", "Adresse MAC"}}},
    {NETWORK, NETWORK_NTP_TEXT, 0, K::Value,
     {{"NTP Zeitsynchronisierung", "NTP time synchronization", "Synchronisation horaire NTP"}}},
    {NETWORK, NETWORK_NTP_1, 0, K::Label, {{"NTP- Server 1", "NTP server 1", "Serveur NTP 1"}}},
    {NETWORK, NETWORK_NTP_2, 0, K::Label, {{"NTP- Server 2", "NTP server 2", "Serveur NTP 2"}}},
    {NETWORK, NETWORK_NTP_3, 0, K::Label, {{"NTP- Server 3", "NTP server 3", "Serveur NTP 3"}}},
    {NETWORK, NETWORK_SAVE_NTP, 0, K::Label,
     {{"NTP- SERVERNAMEN SPEICHERN", "SAVE NTP SERVER NAMES", "ENREGISTRER NOM SERVEUR NTP"}}},
    {NETWORK, NETWORK_PIN_TEXT, 0, K::Value, {{"PIN für Webzugriff", "PIN for web access", "PIN pour accés web"}}},
    {NETWORK, NETWORK_CHANGE_PIN, 0, K::Label, {{"PIN ÄNDERN", "CHANGE PIN", "CHANGER PIN"}}},
};

// The division has to stand here, where the initialiser has fixed the array's size; the header
// declares the array without a bound, so sizeof would not compile there. One more row raises the
// count by one with no number to edit.
const int staticTextCount = static_cast<int>(sizeof staticTexts / sizeof staticTexts[0]);
