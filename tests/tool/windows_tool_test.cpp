// SPDX-License-Identifier: MIT
// adpcm68.exe as Windows starts it: CreateProcessW with a command line quoted
// as the C runtime splits it, the standard streams through pipes. Runs under
// wine with the tool's path in ADPCM68_TOOL_EXE.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& utf8) {
  const std::u16string utf16 = test::ToUTF16(utf8);
  return std::wstring(utf16.begin(), utf16.end());
}

fs::path PathOf(const fs::path& folder, const std::string& utf8) { return folder / Wide(utf8); }

void Write(const fs::path& path, const test::Bytes& bytes) {
  std::FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

test::Bytes Read(const fs::path& path) {
  test::Bytes bytes;
  std::FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return bytes;
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

// What a folder holds, in UTF-8.
std::vector<std::string> Contents(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  return names;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted
// where it holds a space, a tab or a quote, backslashes doubled before a quote.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::wstring ToolPath() {
  const wchar_t* tool = _wgetenv(L"ADPCM68_TOOL_EXE");
  return tool ? tool : L"";
}

// Reads a pipe to its end on a thread of its own.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : pipe_(pipe), thread_([this] {
          char buffer[4096];
          DWORD got = 0;
          while (ReadFile(pipe_, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text_.append(buffer, got);
        }) {}
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
    CloseHandle(pipe_);
  }
  std::string Take() {
    thread_.join();
    return text_;
  }

 private:
  HANDLE pipe_;
  std::string text_;
  std::thread thread_;
};

struct Outcome {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

// adpcm68.exe with `arguments` (UTF-8) in `folder`, its stdin a pipe that
// is written `input` and then, unless `holdInput`, closed.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& arguments, const fs::path& folder,
              DWORD creationFlags = 0) {
    std::wstring line = Quoted(ToolPath());
    for (const std::string& argument : arguments) line += L" " + Quoted(Wide(argument));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite, inRead;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    CreatePipe(&inRead, &input_, &inherit, 0);
    for (HANDLE own : {outRead, errRead, input_}) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    started_ = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, creationFlags, nullptr,
                              folder.c_str(), &startup, &process_) != 0;
    for (HANDLE theirs : {outWrite, errWrite, inRead}) CloseHandle(theirs);
    out_.reset(new PipeReader(outRead));
    err_.reset(new PipeReader(errRead));
  }
  ~ToolProcess() {
    CloseInput();
    if (started_) {
      WaitForSingleObject(process_.hProcess, 120000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }

  bool started() const { return started_; }
  DWORD id() const { return process_.dwProcessId; }

  void Send(const test::Bytes& bytes) {
    DWORD written = 0;
    WriteFile(input_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  void CloseInput() {
    if (input_) CloseHandle(input_);
    input_ = nullptr;
  }

  // With `closeInput` false, stdin stays open: the tool ends on its own.
  Outcome Wait(bool closeInput = true) {
    if (closeInput) CloseInput();
    Outcome outcome;
    if (WaitForSingleObject(process_.hProcess, 120000) != WAIT_OBJECT_0) {
      TerminateProcess(process_.hProcess, 99);
      ADD_FAILURE() << "adpcm68.exe did not end";
    }
    outcome.out = out_->Take();
    outcome.err = err_->Take();
    GetExitCodeProcess(process_.hProcess, &outcome.exitCode);
    return outcome;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
  HANDLE input_ = nullptr;
  std::unique_ptr<PipeReader> out_, err_;
};

Outcome RunTool(const std::vector<std::string>& arguments, const fs::path& folder,
                const test::Bytes& input = {}) {
  ToolProcess tool(arguments, folder);
  EXPECT_TRUE(tool.started()) << "cannot start adpcm68.exe (ADPCM68_TOOL_EXE)";
  tool.Send(input);
  return tool.Wait();
}

test::Bytes Encoded(const test::Bytes& wav) {
  std::vector<uint8_t> out;
  EXPECT_EQ(
      EncodeWAV(ConvertSource::Memory(wav.data(), wav.size()), ConvertSink::Memory(out)).status,
      ConvertStatus::Done);
  return out;
}

test::Bytes Decoded(const test::Bytes& stream) {
  std::vector<uint8_t> out;
  EXPECT_EQ(
      DecodeADPCM68(ConvertSource::Memory(stream.data(), stream.size()), ConvertSink::Memory(out))
          .status,
      ConvertStatus::Done);
  return out;
}

class WindowsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ToolPath().empty()) GTEST_SKIP() << "ADPCM68_TOOL_EXE is not set";
  }
  test::TempDir dir_;
  const fs::path& folder() const { return dir_.path(); }
};

// A name in Cyrillic, CJK and a symbol, with a space: the command line keeps
// it, the files bear it, and messages show it as itself in UTF-8.
const char* const UnicodeName = "\xd0\xb7\xd0\xb2\xd1\x83\xd0\xba \xe9\x9f\xb3 \xe2\x99\xaa";

TEST_F(WindowsTool, ConvertsUnderAUnicodeNameAsTheLibraryDoes) {
  const test::Bytes wav = test::SimpleWAV(test::RandomSamples(30001, 7));
  const std::string name = UnicodeName;
  Write(PathOf(folder(), name + ".wav"), wav);
  Outcome encoded = RunTool({"encode", name + ".wav"}, folder());
  EXPECT_EQ(encoded.exitCode, 0u) << encoded.err;
  const test::Bytes stream = Read(PathOf(folder(), name + ".adpcm68"));
  EXPECT_EQ(stream, Encoded(wav));
  Outcome decoded = RunTool({"decode", "-o", name + " out.wav", name + ".adpcm68"}, folder());
  EXPECT_EQ(decoded.exitCode, 0u) << decoded.err;
  EXPECT_EQ(Read(PathOf(folder(), name + " out.wav")), Decoded(stream));

  Outcome info = RunTool({"info", name + ".adpcm68"}, folder());
  EXPECT_EQ(info.exitCode, 0u);
  EXPECT_EQ(info.out.rfind(name + ".adpcm68: ADPCM68 stream, 15000 bytes", 0), 0u) << info.out;
  // A redirected stderr gets UTF-8.
  Outcome again = RunTool({"encode", name + ".wav"}, folder());
  EXPECT_EQ(again.exitCode, 2u);
  EXPECT_EQ(again.err, "adpcm68: " + name + ".adpcm68: exists (use -f to overwrite)\n");
  EXPECT_EQ(Read(PathOf(folder(), name + ".adpcm68")), stream);
}

TEST_F(WindowsTool, StandardStreamsCarryBytesUnchanged) {
  // Samples that hold the bytes 0x0A and 0x0D, which a text-mode stream
  // would turn into CR LF and back.
  std::vector<int16_t> samples;
  for (int i = 0; i < 4000; ++i) samples.push_back(static_cast<int16_t>(0x0D0A + (i % 7) * 0x0A));
  const test::Bytes wav = test::SimpleWAV(samples);
  Outcome encoded = RunTool({"encode", "-", "-o", "-"}, folder(), wav);
  EXPECT_EQ(encoded.exitCode, 0u) << encoded.err;
  EXPECT_EQ(test::Bytes(encoded.out.begin(), encoded.out.end()), Encoded(wav));
  const test::Bytes stream(encoded.out.begin(), encoded.out.end());
  Outcome decoded = RunTool({"decode", "-", "-o", "-"}, folder(), stream);
  EXPECT_EQ(decoded.exitCode, 0u) << decoded.err;
  // From a pipe the header states the largest sizes, as on POSIX.
  const test::Bytes expected = Decoded(stream);
  ASSERT_EQ(decoded.out.size(), expected.size());
  const auto differs = std::mismatch(expected.begin() + 44, expected.end(),
                                     reinterpret_cast<const uint8_t*>(decoded.out.data()) + 44);
  EXPECT_EQ(differs.first, expected.end()) << "from byte " << differs.first - expected.begin();
}

// The pattern is expanded as the tool starts: cmd leaves it as it is.
TEST_F(WindowsTool, ABatchConvertsEveryFileAPatternNames) {
  std::vector<std::string> arguments{"encode", "-j3", "--output-dir", "streams", "take*.wav"};
  std::vector<test::Bytes> inputs;
  for (uint32_t i = 0; i < 5; ++i) {
    inputs.push_back(test::SimpleWAV(test::RandomSamples(20000 + 2 * i, i)));
    const std::string name = "take" + std::to_string(i) + ".wav";
    Write(PathOf(folder(), name), inputs.back());
  }
  fs::create_directory(folder() / L"streams");
  Outcome batch = RunTool(arguments, folder());
  EXPECT_EQ(batch.exitCode, 0u) << batch.err;
  for (uint32_t i = 0; i < 5; ++i)
    EXPECT_EQ(Read(folder() / L"streams" / Wide("take" + std::to_string(i) + ".adpcm68")),
              Encoded(inputs[i]));
}

TEST_F(WindowsTool, APathLongerThanMaxPathWorks) {
  fs::path deep = folder();
  for (int i = 0; i < 4; ++i) deep /= std::wstring(100, static_cast<wchar_t>(L'a' + i));
  std::error_code error;
  fs::create_directories(L"\\\\?\\" + fs::absolute(deep).wstring(), error);
  ASSERT_FALSE(error) << error.message();
  const test::Bytes wav = test::SimpleWAV(test::RandomSamples(5000, 3));
  const fs::path input = L"\\\\?\\" + fs::absolute(deep / L"long.wav").wstring();
  Write(input, wav);
  const std::string relative = fs::relative(deep, folder()).u8string() + "\\long.wav";
  ASSERT_GT(fs::absolute(deep / L"long.wav").wstring().size(), size_t{MAX_PATH});
  Outcome encoded = RunTool({"encode", relative}, folder());
  EXPECT_EQ(encoded.exitCode, 0u) << encoded.err;
  const test::Bytes stream = Read(L"\\\\?\\" + fs::absolute(deep / L"long.adpcm68").wstring());
  EXPECT_EQ(stream, Encoded(wav));
  Outcome repaired = RunTool({"info", relative}, folder());
  EXPECT_EQ(repaired.exitCode, 0u) << repaired.err;
}

// Other names of one existing file: its 8.3 short name and the \\?\ and
// \\.\ forms of its whole path.
struct OtherName {
  const char* name;
  std::wstring (*of)(const fs::path& file);
};

void PrintTo(const OtherName& form, std::ostream* os) { *os << form.name; }

std::wstring ShortName(const fs::path& file) {
  wchar_t shortPath[MAX_PATH];
  const DWORD length = GetShortPathNameW(file.c_str(), shortPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"";
  return fs::path(shortPath).filename().wstring();
}

class WindowsToolOtherName : public ::testing::TestWithParam<OtherName> {};

// The check that an output is not its own input knows the file by its
// volume and file index, whatever name leads to it.
TEST_P(WindowsToolOtherName, NamingTheInputAnotherWayIsRefused) {
  if (ToolPath().empty()) GTEST_SKIP() << "ADPCM68_TOOL_EXE is not set";
  test::TempDir dir;
  const test::Bytes wav = test::SimpleWAV(test::RandomSamples(3000, 9));
  const fs::path input = fs::absolute(dir.path() / L"averylongfilename.wav");
  Write(input, wav);
  const std::wstring other = GetParam().of(input);
  ASSERT_FALSE(other.empty());
  ASSERT_NE(other, input.filename().wstring());
  const std::vector<std::string> before = Contents(dir.path());
  for (const char* direction : {"encode", "decode"}) {
    std::vector<std::string> arguments{direction, "-f", "averylongfilename.wav", "-o",
                                       fs::path(other).u8string()};
    if (std::string(direction) == "decode") arguments.insert(arguments.begin() + 1, "--raw");
    const Outcome outcome = RunTool(arguments, dir.path());
    EXPECT_EQ(outcome.exitCode, 1u) << direction << ": " << outcome.err;
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')),
              "adpcm68: averylongfilename.wav would be replaced by its own output");
    EXPECT_EQ(Read(input), wav) << direction;
    EXPECT_EQ(Contents(dir.path()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WindowsToolOtherName,
    ::testing::Values(OtherName{"ShortName", ShortName},
                      OtherName{"LongPathPrefix",
                                [](const fs::path& file) { return L"\\\\?\\" + file.wstring(); }},
                      OtherName{"DevicePrefix",
                                [](const fs::path& file) { return L"\\\\.\\" + file.wstring(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// -f replaces a read-only file and the new one is read-only too, as a
// replaced file keeps its mode on Linux.
TEST_F(WindowsTool, ForceOverAReadOnlyFileKeepsItReadOnly) {
  const test::Bytes wav = test::SimpleWAV(test::RandomSamples(3000, 4));
  Write(folder() / L"in.wav", wav);
  const fs::path output = folder() / L"out.adpcm68";
  Write(output, test::Bytes(100, 7));
  ASSERT_TRUE(SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_READONLY));
  const Outcome outcome = RunTool({"encode", "-f", "in.wav", "-o", "out.adpcm68"}, folder());
  const DWORD attributes = GetFileAttributesW(output.c_str());
  SetFileAttributesW(output.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(outcome.exitCode, 0u) << outcome.err;
  EXPECT_EQ(Read(output), Encoded(wav));
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY) << "attributes " << attributes;
}

bool HoldsATemporary(const fs::path& folder) {
  for (const std::string& name : Contents(folder))
    if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0)
      return true;
  return false;
}

// Ctrl-Break reaches a console process group of its own (Ctrl-C reaches
// only every process of the console at once, this test's too); the tool
// takes both the same way. A decode from a pipe held open is mid-way for
// as long as the test likes, with its temporary in the folder. Wine 8
// delivers no console event that a program generates (the call fails with
// ERROR_INVALID_HANDLE): there the test is skipped, and scripts/test-cross
// sends the tool SIGINT, which wine delivers to it as Ctrl-C.
TEST_F(WindowsTool, CtrlBreakRemovesTheUnfinishedOutputAndExits130) {
  AllocConsole();  // the event goes through a console; fails where there is one
  ToolProcess tool({"decode", "-", "-o", "out.wav"}, folder(), CREATE_NEW_PROCESS_GROUP);
  ASSERT_TRUE(tool.started());
  tool.Send(test::Bytes(8192, 0x17));
  for (int wait = 0; wait < 600 && !HoldsATemporary(folder()); ++wait) Sleep(100);
  ASSERT_TRUE(HoldsATemporary(folder())) << "the decode made no temporary";
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, tool.id()))
    GTEST_SKIP() << "no console event can be sent here (error " << GetLastError() << ")";
  const Outcome outcome = tool.Wait(false);
  EXPECT_EQ(outcome.exitCode, 130u) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(Contents(folder()), std::vector<std::string>{});
}

struct Refusal {
  const char* name;
  std::vector<std::string> arguments;
  DWORD exitCode;
  const char* message;  // the first line of stderr
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

class WindowsToolRefusal : public ::testing::TestWithParam<Refusal> {};

// Mistakes and files the tool cannot take: the Linux tool's words and exit
// status, and nothing written.
TEST_P(WindowsToolRefusal, SaysWhyAndWritesNothing) {
  if (ToolPath().empty()) GTEST_SKIP() << "ADPCM68_TOOL_EXE is not set";
  const Refusal& refusal = GetParam();
  test::TempDir dir;
  Write(dir.path() / L"in.wav", test::SimpleWAV(test::RandomSamples(2000, 1)));
  test::FormatFields stereo;
  stereo.channels = 2;
  Write(dir.path() / L"stereo.wav", test::SimpleWAV(test::RandomSamples(2000, 2), stereo));
  test::FormatFields rate48;
  rate48.rate = 48000;
  Write(dir.path() / L"48k.wav", test::SimpleWAV(test::RandomSamples(2000, 3), rate48));
  fs::create_directory(dir.path() / L"folder");
  const std::vector<std::string> before = Contents(dir.path());
  const Outcome outcome = RunTool(refusal.arguments, dir.path());
  EXPECT_EQ(outcome.exitCode, refusal.exitCode) << outcome.err;
  EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), refusal.message);
  EXPECT_EQ(Contents(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsToolRefusal,
    ::testing::Values(
        Refusal{"UnknownCommand", {"bogus"}, 1, "adpcm68: unknown command 'bogus'"},
        Refusal{"WAVFileToDecode",
                {"decode", "in.wav"},
                1,
                "adpcm68: in.wav is a WAV file: 'adpcm68 encode' takes it ('decode --raw' decodes "
                "its bytes as a stream all the same)"},
        // Names that differ only in case are one file on Windows.
        Refusal{"TwoInputsOneOutputByCase",
                {"encode", "in.wav", "IN.WAV"},
                1,
                "adpcm68: in.wav and IN.WAV would both be written to IN.adpcm68"},
        Refusal{"OutputIsTheInput",
                {"decode", "--raw", "-f", "in.wav", "-o", "IN.wav"},
                1,
                "adpcm68: in.wav would be replaced by its own output"},
        Refusal{"OutputIsAFolder",
                {"encode", "-f", "in.wav", "-o", "folder"},
                2,
                "adpcm68: folder: cannot create: Is a directory"},
        Refusal{"OneOutputForTwoInputs",
                {"encode", "-o", "x.adpcm68", "in.wav", "stereo.wav"},
                1,
                "adpcm68: -o takes one input only; use --output-dir for many"},
        Refusal{"AbbreviatedOption",
                {"encode", "--qual=1", "in.wav"},
                1,
                "adpcm68: unknown option '--qual'"},
        Refusal{"ValueForAFlag",
                {"encode", "--force=yes", "in.wav"},
                1,
                "adpcm68: option '--force' takes no value"},
        Refusal{"MissingValue",
                {"encode", "in.wav", "-j"},
                1,
                "adpcm68: -j needs a number of jobs from 1 to 1024"},
        Refusal{"Stereo",
                {"encode", "stereo.wav"},
                2,
                "adpcm68: stereo.wav: 2 channels; only mono is supported (encode --convert "
                "takes it)"},
        Refusal{"RateChangeWithoutResampler",
                {"encode", "--convert", "48k.wav"},
                2,
                "adpcm68: 48k.wav: 48000 Hz: this build has no resampler (built without "
                "libsoxr), so --convert takes 44100 Hz files only"},
        Refusal{"PlotWithoutCairo",
                {"compare", "--plot", "p.png", "in.wav", "in.wav"},
                2,
                "adpcm68: p.png: this build of adpcm68 has no plotting (it was built without "
                "cairo)"},
        Refusal{"MissingInput",
                {"decode", "missing.adpcm68"},
                2,
                "adpcm68: missing.adpcm68: cannot read: No such file or directory"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace adpcm68
