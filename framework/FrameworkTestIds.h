// Resource ids of the dialog template the framework's tests run.
#pragma once

#define IDD_FRAMEWORK_TEST 100
#define IDC_TEST_NAME 1001
#define IDC_TEST_COUNT 1002
#define IDC_TEST_DRAWN 1003
#define IDC_TEST_APPLY 1004
#define IDC_TEST_UNBOUND_DRAWN 1008
#define IDC_TEST_LABEL 1009
