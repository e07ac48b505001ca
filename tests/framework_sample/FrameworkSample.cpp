// A dialog program on the framework, driven from outside by framework_sample_it: message,
// command id and id range handlers, a handler only the base class has, data exchange, an
// owner-drawn button drawn by its own object, and the modal result as the exit code.
#include <string>

#include "framework/Framework.h"
#include "tests/framework_sample/SampleIds.h"

namespace {

// Fills itself; the parent's WM_DRAWITEM reaches DrawItem through reflection.
class FinishButton : public CButton {
 public:
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    CDC dc;
    dc.Attach(item->hDC);
    dc.FillSolidRect(item->rcItem, SAMPLE_FINISH_COLOR);
    RECT text = item->rcItem;
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.DrawText(GetWindowText(), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
};

// The base class handles one command that the derived class's table does not list.
class SampleBaseDialog : public CDialog {
 public:
  explicit SampleBaseDialog(UINT templateId) : CDialog(templateId) {}

 protected:
  CStatic m_status;

  void ShowStatus(const std::string& text) { m_status.SetWindowText(text); }
  void OnBaseOnly() { ShowStatus("基类处理"); }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(SampleBaseDialog, CDialog)
  ON_COMMAND(IDC_SAMPLE_BASE_ONLY, &SampleBaseDialog::OnBaseOnly)
END_MESSAGE_MAP()

class SampleDialog : public SampleBaseDialog {
 public:
  SampleDialog() : SampleBaseDialog(IDD_FRAMEWORK_SAMPLE) {}

  std::string m_name = "示例";
  int m_number = 7;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_SAMPLE_STATUS, m_status);
    DDX_Control(dx, IDC_SAMPLE_FINISH, m_finish);
    DDX_Text(dx, IDC_SAMPLE_NAME, m_name);
    DDX_Text(dx, IDC_SAMPLE_NUMBER, m_number);
  }
  BOOL OnInitDialog() override {
    SampleBaseDialog::OnInitDialog();
    const char* cmdLine = AfxGetApp()->m_lpCmdLine;
    SetDlgItemText(IDC_SAMPLE_CMDLINE, cmdLine ? cmdLine : "");
    return TRUE;
  }
  void OnCount() { ShowStatus("计数 " + std::to_string(++m_clicks)); }
  void OnPick(UINT id) { ShowStatus("选择 " + std::to_string(id)); }
  LRESULT OnShowNumber(WPARAM number, LPARAM) {
    ShowStatus("消息 " + std::to_string(number));
    return 0;
  }
  void OnApply() {
    if (UpdateData(TRUE))
      ShowStatus("名字=" + m_name + " 数字=" + std::to_string(m_number));
    else
      ShowStatus("无效数字");
  }
  // Ends the dialog with the number entered, which becomes the exit code.
  void OnFinish() {
    if (UpdateData(TRUE))
      EndDialog(m_number);
    else
      ShowStatus("无效数字");
  }

  DECLARE_MESSAGE_MAP()

 private:
  FinishButton m_finish;
  int m_clicks = 0;
};

BEGIN_MESSAGE_MAP(SampleDialog, SampleBaseDialog)
  ON_COMMAND(IDC_SAMPLE_COUNT, &SampleDialog::OnCount)
  ON_COMMAND_RANGE(IDC_SAMPLE_PICK_FIRST, IDC_SAMPLE_PICK_LAST, &SampleDialog::OnPick)
  ON_MESSAGE(WM_SAMPLE_SHOW_NUMBER, &SampleDialog::OnShowNumber)
  ON_BN_CLICKED(IDC_SAMPLE_APPLY, &SampleDialog::OnApply)
  ON_BN_CLICKED(IDC_SAMPLE_FINISH, &SampleDialog::OnFinish)
END_MESSAGE_MAP()

// Runs the dialog inside InitInstance and ends the process with its result.
class SampleApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    SampleDialog dialog;
    m_pMainWnd = &dialog;
    m_result = dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
  }
  int ExitInstance() override { return static_cast<int>(m_result); }

 private:
  INT_PTR m_result = 0;
};

SampleApp theApp;

}  // namespace
