// The network dialog: WLAN and web-server status, the instrument's network
// details, NTP names, PIN, static IP, its web pages, and the wireless scan
// and join.
#pragma once

// Control callback of MAIN_NETWORK: runs the whole dialog before it returns.
int Network(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Splits an address reply "a.b.c.d\r\n" into four integers. Each part ends at
// a "." or CR; a part that never ends leaves its integer 0.
void Parse_Dotted_Address(const char* text, int* part1, int* part2, int* part3, int* part4);

// The PIN sent when the PIN field is empty: the setting defaultWebPin,
// written to the settings store with its built-in default when missing or
// empty. `size` is the buffer's size in bytes.
void Default_Web_Pin(char* pin, int size);

// Empties NETWORK_TABLE, sends "SCAN" and fills the table from the reply.
void Scan_Networks();
// Joins the network of the row whose join picture is the active cell, if any.
// Sets *scanDone after a join.
void Join_Selected_Network(bool* scanDone);
