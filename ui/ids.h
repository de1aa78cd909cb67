// Identifiers of the panels, controls and menu items in "Quorel.uir".
// The forms carry the same numbers in their `ctrlId` / `menuId` properties
// and the same names as object names.
#pragma once

// Panel resources.
inline constexpr int DEVICE = 1;
inline constexpr int MAIN = 2;
inline constexpr int NETWORK = 3;

// Main panel.
inline constexpr int MAIN_CLOSE = 3;
// Control numbers are unique only within one panel: 4 is also DEVICE_CANCEL and NETWORK_SSID, so a
// lookup needs the panel number too.
inline constexpr int MAIN_CONNECTED_LED = 4;
inline constexpr int MAIN_DEVICE_ID = 5;
inline constexpr int MAIN_DEVICE_NAME = 6;
inline constexpr int MAIN_UPDATE_LOG = 7;
inline constexpr int MAIN_RESET_LOG = 8;
inline constexpr int MAIN_CHANGE_NAME = 9;
// 10 has no name here, nor has 22 below. Closing such a gap in this list alone would break the
// match with the form's `ctrlId`.
inline constexpr int MAIN_HUMIDITY = 11;
inline constexpr int MAIN_USB_VOLTAGE = 12;
inline constexpr int MAIN_NEG_FIELD_TEXT = 13;
inline constexpr int MAIN_POS_FIELD_TEXT = 14;
inline constexpr int MAIN_DISCHARGE_TEXT = 15;
inline constexpr int MAIN_NETWORK = 16;
inline constexpr int MAIN_FIELD_R = 17;
inline constexpr int MAIN_CONNECT = 18;
inline constexpr int MAIN_FIELD_B = 19;
inline constexpr int MAIN_TEMPERATURE = 20;
inline constexpr int MAIN_DISCHARGE = 21;
inline constexpr int MAIN_DATE_TIME = 23;
// A state number has no fixed distance from its control: 24 - 21 is 3 for MAIN_DISCHARGE, but 25 -
// 19 is 6 for MAIN_FIELD_B.
inline constexpr int MAIN_DISCHARGE_STATE = 24;
inline constexpr int MAIN_FIELD_B_STATE = 25;
inline constexpr int MAIN_FIELD_R_STATE = 26;
inline constexpr int MAIN_EVENT_TABLE = 27;
inline constexpr int MAIN_TIME_ZONE = 28;
inline constexpr int MAIN_SUMMER_TIME = 29;

// Device-selection panel.
inline constexpr int DEVICE_SELECT = 3;
inline constexpr int DEVICE_CANCEL = 4;
inline constexpr int DEVICE_LIST = 5;

// Network panel.
inline constexpr int NETWORK_UPDATE = 2;
inline constexpr int NETWORK_CLOSE = 3;
inline constexpr int NETWORK_SSID = 4;
inline constexpr int NETWORK_HOSTNAME = 5;
// Each address takes four numbers in a row, so NETWORK_LOCAL_IP_1 + 3 is NETWORK_LOCAL_IP_4 (6 + 3
// = 9). Keep the runs unbroken when renumbering.
inline constexpr int NETWORK_LOCAL_IP_1 = 6;
inline constexpr int NETWORK_LOCAL_IP_2 = 7;
inline constexpr int NETWORK_LOCAL_IP_3 = 8;
inline constexpr int NETWORK_LOCAL_IP_4 = 9;
inline constexpr int NETWORK_GATEWAY_1 = 10;
inline constexpr int NETWORK_GATEWAY_2 = 11;
inline constexpr int NETWORK_GATEWAY_3 = 12;
inline constexpr int NETWORK_GATEWAY_4 = 13;
inline constexpr int NETWORK_SUBNET_1 = 14;
inline constexpr int NETWORK_SUBNET_2 = 15;
inline constexpr int NETWORK_SUBNET_3 = 16;
inline constexpr int NETWORK_SUBNET_4 = 17;
inline constexpr int NETWORK_DNS_1 = 18;
inline constexpr int NETWORK_DNS_2 = 19;
inline constexpr int NETWORK_DNS_3 = 20;
inline constexpr int NETWORK_DNS_4 = 21;
inline constexpr int NETWORK_STATIC_IP = 22;
inline constexpr int NETWORK_OPEN_WEB = 23;
inline constexpr int NETWORK_MAC = 24;
inline constexpr int NETWORK_NTP_1 = 25;
inline constexpr int NETWORK_NTP_2 = 26;
inline constexpr int NETWORK_NTP_3 = 27;
inline constexpr int NETWORK_SAVE_NTP = 28;
inline constexpr int NETWORK_PIN = 29;
inline constexpr int NETWORK_CHANGE_PIN = 30;
inline constexpr int NETWORK_TABLE = 31;
inline constexpr int NETWORK_WLAN_LED = 33;
inline constexpr int NETWORK_WLAN_STATUS = 34;
inline constexpr int NETWORK_WEB_LED = 35;
inline constexpr int NETWORK_WEB_STATUS = 36;
inline constexpr int NETWORK_WLAN_TEXT = 37;
inline constexpr int NETWORK_PIN_TEXT = 38;
inline constexpr int NETWORK_NTP_TEXT = 40;

// Menu bar of the main panel.
inline constexpr int MENU_PROJECT = 2;
// Menu items are looked up under a menu bar, so 3 can stand here as well as for MAIN_CLOSE.
inline constexpr int MENU_ABOUT = 3;
inline constexpr int MENU_QUIT = 5;
inline constexpr int MENU_SETTINGS = 6;
inline constexpr int MENU_LANGUAGE = 7;
// The order is English, French, German, while the heading in ui/refused_note.cpp lists German
// first, so MENU_GERMAN - MENU_ENGLISH (2) is not a position in such a text.
inline constexpr int MENU_ENGLISH = 9;
inline constexpr int MENU_FRENCH = 10;
inline constexpr int MENU_GERMAN = 11;

// Colours (0xRRGGBB).
inline constexpr int LED_ON_COLOUR = 0x00F000;
// QuorelLed starts with the same two colours but holds its own copies, so a change here does not
// alter the widget's defaults.
inline constexpr int LED_OFF_COLOUR = 0x202020;
inline constexpr int ZERO_CELL_COLOUR = 0xFFFFFF;
inline constexpr int OPEN_NETWORK_COLOUR = 0xF8F8F8;
inline constexpr int SECURED_NETWORK_COLOUR = 0xFFFFFF;

// Maximum lengths of the text fields, set by what the instrument commands
// built from them can hold.
inline constexpr int DEVICE_NAME_MAX_LENGTH = 43;
inline constexpr int NTP_NAME_MAX_LENGTH = 41;
inline constexpr int WEB_PIN_MAX_LENGTH = 26;
// PromptPopup clamps to MAX_PROMPT_LENGTH, also 32, so raising this alone would not let a prompt
// take a longer entry.
inline constexpr int WLAN_PASSWORD_MAX_LENGTH = 32;
inline constexpr int WLAN_NAME_MAX_LENGTH = 32;
