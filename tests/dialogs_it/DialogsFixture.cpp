#include "tests/dialogs_it/DialogsFixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <sstream>

namespace dialogs_it {

namespace {

// Low byte first, whatever the machine's own order: 0x203040 becomes the bytes 40 30 20 00.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

std::string Gzip(const std::string& data) {
  z_stream z = {};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The buffer holds the worst case, so a single deflate call with Z_FINISH completes the stream
  // and total_out gives the length to trim to.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string MakeBmp(int width, int height, std::uint32_t rgb) {
  // BMP rows are padded to a multiple of four bytes: width 380 gives 1140, which already fits,
  // while width 5 would give 15 and be padded to 16.
  const int stride = (width * 3 + 3) & ~3;
  std::string bmp = "BM";
  // The two headers take 14 + 40 = 54 bytes, so a 16 by 16 image has a file size of 54 + 48 * 16 =
  // 822.
  PutU32(bmp, 54 + stride * height);
  PutU32(bmp, 0);
  PutU32(bmp, 54);
  PutU32(bmp, 40);
  PutU32(bmp, static_cast<std::uint32_t>(width));
  PutU32(bmp, static_cast<std::uint32_t>(height));
  PutU16(bmp, 1);
  PutU16(bmp, 24);
  PutU32(bmp, 0);
  PutU32(bmp, static_cast<std::uint32_t>(stride * height));
  PutU32(bmp, 2835);
  PutU32(bmp, 2835);
  PutU32(bmp, 0);
  PutU32(bmp, 0);
  std::string row(static_cast<size_t>(stride), '\0');
  for (int x = 0; x < width; ++x) {
    // Pixels are stored blue, green, red, so 0xF0F000 becomes 00 F0 F0; padding bytes stay zero.
    row[x * 3] = static_cast<char>(rgb & 0xFF);
    row[x * 3 + 1] = static_cast<char>((rgb >> 8) & 0xFF);
    row[x * 3 + 2] = static_cast<char>((rgb >> 16) & 0xFF);
  }
  for (int y = 0; y < height; ++y) bmp += row;
  return bmp;
}

std::string MakeSkinArchive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string raw;
  // The entry count comes first; each entry is then a zero byte, the name length, the name, the
  // data length and the data. Strings carry no terminator, so the lengths alone mark where they
  // end.
  PutU32(raw, static_cast<std::uint32_t>(files.size()));
  for (const auto& file : files) {
    raw.push_back('\0');
    PutU32(raw, static_cast<std::uint32_t>(file.first.size()));
    raw += file.first;
    PutU32(raw, static_cast<std::uint32_t>(file.second.size()));
    raw += file.second;
  }
  return Gzip(raw);
}

namespace {
std::vector<std::pair<std::string, std::string>> FixtureSkinFiles(const std::string& origin) {
  return {
      {"origin.txt", origin},
      {"bg2.bmp", MakeBmp(380, 420, 0x203040)},
      {"bg3.bmp", MakeBmp(380, 366, 0x304020)},
      {"mark.bmp", MakeBmp(16, 16, 0xF0F000)},
      {"ok.bmp", MakeBmp(60, 24, 0x00A000)},
      {"cancel.bmp", MakeBmp(60, 24, 0xA00000)},
  };
}
}  // namespace

std::string FixtureSkinArchive(const std::string& origin) { return MakeSkinArchive(FixtureSkinFiles(origin)); }

std::string FixtureSkinIni(int iniVersion) {
  std::ostringstream ini;
  ini << "[Project_Info]\r\nIniVersion=" << iniVersion << "\r\n"
      << "[MainFrame2]\r\nnWidth=380\r\nnHeight=420\r\nbitmap0=Res\\bg2.bmp\r\ncrTrans=16711935\r\n"
      << "[p2_ok]\r\nxPos=80\r\nyPos=385\r\nnWidth=60\r\nnHeight=24\r\nbitmap0=Res\\ok.bmp\r\ncrTrans=16711935\r\n"
      << "[p2_cancel]\r\nxPos=240\r\nyPos=385\r\nnWidth=60\r\nnHeight=24\r\nbitmap0=Res\\cancel.bmp\r\ncrTrans=16711935\r\n"
      << "[BeforeCheckBox]\r\nxPos=40\r\nyPos=100\r\nnWidth=16\r\nnHeight=16\r\n"
      << "[CheckBox]\r\nxPos=40\r\nyPos=130\r\nnWidth=16\r\nnHeight=16\r\nbitmap0=Res\\mark.bmp\r\n"
      << "[MainFrame3]\r\nnWidth=380\r\nnHeight=366\r\nbitmap0=Res\\bg3.bmp\r\ncrTrans=16711935\r\n"
      << "[p3_ok]\r\nxPos=80\r\nyPos=320\r\nnWidth=60\r\nnHeight=24\r\nbitmap0=Res\\ok.bmp\r\ncrTrans=16711935\r\n"
      << "[p3_cancel]\r\nxPos=240\r\nyPos=320\r\nnWidth=60\r\nnHeight=24\r\nbitmap0=Res\\cancel.bmp\r\ncrTrans=16711935\r\n";
  return ini.str();
}

Install::Install() {
  // EXPECT is used because the fatal ASSERT macros cannot be used in a constructor; after a failed
  // copy the test carries on and fails again later.
  EXPECT_TRUE(m_dir.Valid());
  EXPECT_TRUE(m_dir.CopyIn(HARNESS_TARGET_FILE(dialog_host), "dialog_host.exe"));
  EXPECT_TRUE(m_dir.CopyIn(HARNESS_TARGET_FILE(refengine), "Updexis.dll"));
  m_dir.Write("Updexis.ini", "[info]\r\nGameName=Game\r\n");
  WriteScript("");
}

void Install::WriteEngine(const std::vector<Server>& servers, const std::string& extra, const std::string& num) {
  std::ostringstream ini;
  // A given num is written unchecked, so tests can pair two servers with 2147483647 or write
  // "none".
  ini << "[engine]\r\nCaption=Test Updater\r\nMirrorDir=mirror\r\nNeedConfirm=1\r\nServer=old.example\r\n[ftp]\r\nnum=" << (num.empty() ? std::to_string(servers.size()) : num) << "\r\n";
  for (size_t i = 0; i < servers.size(); ++i) {
    const Server& s = servers[i];
    ini << "name" << i << "=" << s.name << "\r\nserver" << i << "=" << s.server << "\r\n";
    if (!s.port.empty()) ini << "port" << i << "=" << s.port << "\r\n";
    if (!s.versionServer.empty()) ini << "versionserver" << i << "=" << s.versionServer << "\r\n";
    if (!s.versionPort.empty()) ini << "versionport" << i << "=" << s.versionPort << "\r\n";
    if (!s.downType.empty()) ini << "downtype" << i << "=" << s.downType << "\r\n";
  }
  // This lands right after the last [ftp] key, so extra text has to open its own section or its
  // keys would join the server table.
  ini << extra;
  m_dir.Write("refengine.ini", ini.str());
}

void Install::WriteScript(const std::string& script) { m_dir.Write("refengine.script", script); }

void Install::WriteSkin(int iniVersion) {
  m_dir.Write("Skin.ini", FixtureSkinIni(iniVersion));
  // The origin text "installed" tells these files from those of an archive built with another
  // origin.
  m_dir.Write("Skin.dat", FixtureSkinArchive("installed"));
  for (const auto& file : FixtureSkinFiles("installed")) m_dir.Write("Res\\" + file.first, file.second);
}

bool Install::Start(const std::string& args) {
  return m_host.Start(m_dir.PathOf("dialog_host.exe"), args, m_dir.Path());
}

std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    // The split is at the first equals sign, so "a=b=c" stores "b=c" under "a". Section lines are
    // dropped, and a repeated key keeps its last value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::map<std::string, std::string> Install::Result() const {
  return ParseKeyValues(m_dir.Read("host_result.txt").value_or(""));
}

std::map<std::string, std::string> Install::State() {
  m_dir.Remove("host_state.txt");
  HWND probe = nullptr;
  harness::WaitUntil([&] {
    for (HWND w = FindWindowExA(nullptr, nullptr, "DialogHostProbe", nullptr); w;
         w = FindWindowExA(nullptr, w, "DialogHostProbe", nullptr)) {
      if (harness::WindowProcess(w) == m_host.Id()) {
        probe = w;
        return true;
      }
    }
    return false;
  });
  // A dialog that has only just finished a long OnInitDialog (a list of a thousand servers) counts
  // as hung until its modal loop first asks for a message, and a send to it fails at once then:
  // ask again until the host has answered.
  if (probe) {
    harness::WaitUntil(
        [&] {
          DWORD_PTR answer = 0;
          return SendMessageTimeoutA(probe, WM_APP, 0, 0, SMTO_ABORTIFHUNG, harness::kWaitMs, &answer) != 0;
        },
        harness::kWaitMs, 50);
  }
  return ParseKeyValues(m_dir.Read("host_state.txt").value_or(""));
}

std::vector<std::string> Install::CallLog() const { return harness::ReadLines(m_dir.PathOf("refengine.log")); }

std::vector<std::string> Install::Calls(const std::string& operation) const {
  std::vector<std::string> calls;
  for (const std::string& line : CallLog()) {
    const size_t at = line.find("call " + operation + "(");
    // Skipping the five characters of "call " leaves text starting at the operation name, such as
    // "SetPatchParameter(0, ...".
    if (at != std::string::npos) calls.push_back(line.substr(at + 5));
  }
  return calls;
}

HWND Install::WaitDialogWith(int controlId, DWORD timeoutMs) {
  HWND found = nullptr;
  harness::WaitUntil(
      [&] {
        // The windows are listed anew on each poll, as the dialog may open after waiting has
        // begun; on timeout the result stays null.
        for (HWND wnd : harness::TopWindows(m_host.Id())) {
          if (harness::Control(wnd, controlId)) {
            found = wnd;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

}  // namespace dialogs_it
