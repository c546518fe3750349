// The texts and flags of the version block, as plain macros: the C++ code (VersionInfo.cpp)
// and the Windows resource script (win32/vexlotester.rc) both take them from here. The
// numbers come from the project's version (Version.h).
#pragma once

#define VEXLO_VERSION_COMPANY_NAME "Vexlo"
#define VEXLO_VERSION_FILE_DESCRIPTION "Vexlo Tester"
#define VEXLO_VERSION_INTERNAL_NAME "VexloTester.exe"
#define VEXLO_VERSION_LEGAL_COPYRIGHT "Copyright (C) Vexlo. All rights reserved."
#define VEXLO_VERSION_ORIGINAL_FILENAME "VexloTester.exe"
#define VEXLO_VERSION_PRODUCT_NAME "Vexlo Tester"

#define VEXLO_VERSION_FLAGS_MASK 0x3F
#define VEXLO_VERSION_FLAGS 0x0
#define VEXLO_VERSION_OS 0x4        /* 32-bit Windows */
#define VEXLO_VERSION_FILE_TYPE 0x1 /* application */
#define VEXLO_VERSION_SUBTYPE 0x0
#define VEXLO_VERSION_LANGUAGE 0x0409 /* English (United States) */
#define VEXLO_VERSION_CODE_PAGE 1252
#define VEXLO_VERSION_BLOCK_KEY "040904e4"
