// Identifiers of the program's resources, dialogs and controls.
#pragma once

namespace vexlo {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_TESTER_DIALOG = 102;
constexpr int IDS_CHART = 103;
constexpr int IDD_CHART_DIALOG = 104;
constexpr int IDS_SETTINGS = 105;
constexpr int IDD_SETTINGS_DIALOG = 106;
constexpr int IDR_MAINFRAME = 128;
constexpr unsigned IDM_ABOUTBOX = 0x0010;  // system command, low four bits zero
constexpr unsigned IDM_CHART = 0x0020;     // system command of the readings chart
constexpr unsigned IDM_SETTINGS = 0x0030;  // system command of the settings sheet

constexpr int IDC_OPEN = 1000;
constexpr int IDC_COM_PORT = 1001;
constexpr int IDC_REFRESH_RATE = 1002;
constexpr int IDC_VIN = 1003;
constexpr int IDC_IGN = 1005;
constexpr int IDC_5V = 1006;
constexpr int IDC_3V3 = 1007;
constexpr int IDC_PSU_STATUS = 1009;
constexpr int IDC_SYS_FLAGS = 1010;
constexpr int IDC_RAIL_STATUS = 1011;
constexpr int IDC_BLINK_VECTOR = 1012;
constexpr int IDC_MESSAGE = 1013;
constexpr int IDC_VALUE = 1014;
constexpr int IDC_SEND = 1015;
constexpr int IDC_COUNTER_A = 1016;
constexpr int IDC_COUNTER_B = 1017;
constexpr int IDC_UNIT = 1018;
constexpr int IDC_DESCRIPTION = 1019;
constexpr int IDC_RAW_HEX = 1020;
constexpr int IDC_CHART = 1021;       // the chart window's plot
constexpr int IDC_CHART_SPAN = 1022;  // the time span it shows
constexpr int IDC_SAVE_CSV = 1023;
constexpr int IDC_CHART_SPAN_LABEL = 1024;
constexpr int IDC_SETTINGS_TABLE = 1025;  // the settings sheet's rows
constexpr int IDC_SETTINGS_DESCRIPTION = 1026;
constexpr int IDC_SETTINGS_STATUS = 1027;
constexpr int IDC_READ_ALL = 1028;
constexpr int IDC_WRITE_CHANGES = 1029;
constexpr int IDC_SAVE_PROFILE = 1030;
constexpr int IDC_OPEN_PROFILE = 1031;
constexpr int ID_EDIT_VALUE = 1032;  // command of the sheet's F2: edit the selected value
constexpr int IDC_STATIC = -1;       // controls the code never addresses

}  // namespace vexlo
