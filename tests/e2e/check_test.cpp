// Faults that can be known before the device is touched end the run before
// the port opens, with the same message through a run and through --check.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "fixture.h"

namespace vardex::test {
namespace {

// The exit status for a problem found before the port opens, the same for a run and for --check.
constexpr int CheckFailed = 3;

// Gives each test the records of bank3.hex to damage or reformat, and a way to prove from the
// simulator's side that nothing was sent.
class CheckBeforeTouching : public CliAgainstDevice {
protected:
    void SetUp() override
    {
        CliAgainstDevice::SetUp();
        Bank3 = SplitLines(ReadFile(Dir + "/bank3.hex"));
        // Line ends are taken off here and put back by Lines(), so a test can edit the last
        // character of a record without hitting a carriage return.
        for (std::string& Line : Bank3)
            if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    }

    // Every line gets the ending, the last one too, so a file cut short by dropping records still
    // ends cleanly.
    std::string Lines(std::vector<std::string> Text, const std::string& End = "\r\n")
    {
        std::string joined;
        for (const std::string& Line : Text) joined += Line + End;
        return joined;
    }

    // Stops the device and asserts it neither received a byte nor had its memory changed.
    void ExpectDeviceUntouched(const std::string& What)
    {
        // The device is stopped and waited for first, so its log and memory files are read after
        // its last write. A test that needs a device afterwards has to start another.
        Device->Signal(SIGTERM);
        Device->Wait(5);
        std::error_code Missing;
        EXPECT_EQ(std::filesystem::file_size(ByteLog, Missing) * !Missing, 0u) << What;
        for (const std::string Image : {"boot", "bank0", "bank1", "bank3", "bank7"}) {
            const std::string Memory = ReadFile(Dir + "/" + Image + ".bin");
            // An empty string would also pass the search below, so a missing or empty image must
            // fail here.
            EXPECT_FALSE(Memory.empty()) << What;
            // 0xFF is the value of untouched memory here; one other byte anywhere means something
            // was written.
            EXPECT_EQ(Memory.find_first_not_of('\xFF'), std::string::npos) << What << ": " << Image;
        }
    }

    std::vector<std::string> Bank3;
    // Set while the fixture is constructed, before SetUp runs, so Dir must already have its value
    // by then.
    std::string ByteLog = Dir + "/bytes.log";
};

TEST_F(CheckBeforeTouching, BadScriptsAndFilesNeverReachTheDevice)
{
    std::vector<std::string> Corrupt = Bank3;
    // Changes the last checksum digit to one that is sure to differ. Index 4 is the fifth record,
    // hence "line : 5" in the expected message.
    Corrupt[4].back() = Corrupt[4].back() == '0' ? '1' : '0';
    WriteFile("corrupt.hex", Lines(Corrupt));
    WriteFile("empty.hex", "");
    WriteFile("blank.hex", "\r\n \t\r\n");
    std::vector<std::string> WithNul = Bank3;
    // The NUL is built with an explicit length, since a plain "\0" literal would append nothing.
    // Index 9 gives "line : 10".
    WithNul[9] += std::string(1, '\0');
    WriteFile("nul.hex", Lines(WithNul));
    std::vector<std::string> Elsewhere = Bank3;
    // A well-formed extended address record: 02 + 00 + 00 + 04 + 00 + 01 is 07, and F9 brings the
    // sum to 100 hex. It moves the data after it to 0x10000, so the refusal is about the address
    // and not the checksum.
    Elsewhere.insert(Elsewhere.begin(), ":020000040001F9");
    WriteFile("elsewhere.hex", Lines(Elsewhere));
    // Cut at a line end: every record well formed, the end-of-file record missing.
    WriteFile("cut.hex", Lines(std::vector<std::string>(Bank3.begin(), Bank3.begin() + 100)));
    std::filesystem::create_directory(Dir + "/folder.hex");
    WriteFile("huge.hex", "");
    // One byte over 16 MiB, made by growing the file without writing any data.
    std::filesystem::resize_file(Dir + "/huge.hex", 16 * 1024 * 1024 + 1);

    // Two good uploads stand before the fault in many of the scripts. A program that checked each
    // line only as it reached it would have programmed two areas by then, and the device's log
    // would show it.
    const std::string Uploads = "PB boot.hex\nP0 bank0.hex\n";
    // In each script the faulty line is the last one, which the --check part below relies on. For
    // "V12 0203" the message quotes what is left after "V1", that is "2 0203".
    const struct {
        std::string Script, Message;
    } Cases[] = {
        {Uploads + "rem\nPO bank3.hex\n", "Syntax Error in script file line : 4"},
        {Uploads + "P3 bank33.hex\n", Dir + "/bank33.hex File not found !!!"},
        {Uploads + "P3 corrupt.hex\n", "Bad HEX record in " + Dir + "/corrupt.hex line : 5"},
        {Uploads + "P3 nul.hex\n", "Bad HEX record in " + Dir + "/nul.hex line : 10"},
        {Uploads + "P3 elsewhere.hex\n", "Bad HEX record in " + Dir + "/elsewhere.hex line : 1"},
        {Uploads + "P3 cut.hex\n", "No end-of-file record in " + Dir + "/cut.hex"},
        {Uploads + "P3 empty.hex\n", "Keyb File Empty !!!"},
        {"PB blank.hex\n", "Boot File Empty !!!"},
        {Uploads + "P3 folder.hex\n", Dir + "/folder.hex is not a regular file !!!"},
        {Uploads + "P3 huge.hex\n", Dir + "/huge.hex is too large !!!"},
        {Uploads + "V12 0203\n", "Invalid version : 2 0203"},
        {Uploads + "V1 020\n", "Invalid version : 020"},
        {Uploads + "UV\n", "Invalid version : "},
        {"PB boot.hex 1A2B ; rev 2\n", "Invalid checksum : 1A2B ; rev 2"},
        {Uploads + "wait 1s\n", "Invalid wait time : 1s"},
        {Uploads + "V\n", "Missing component number !!!"},
    };
    for (const auto& Case : Cases) {
        // A new device for each case, because ExpectDeviceUntouched stops the one before.
        StartDevice({"--log", ByteLog});
        auto Result = RunCli(Case.Script);
        EXPECT_EQ(Result.ExitStatus, CheckFailed) << Case.Script;
        EXPECT_EQ(LastLine(Result.Err), Case.Message) << Case.Script;
        ExpectDeviceUntouched(Case.Script);

        // The check names the script, the line and its text; stdout plans the lines that passed.
        Result = RunCli(Case.Script, {"--check"});
        EXPECT_EQ(Result.ExitStatus, CheckFailed) << Case.Script;
        const std::vector<std::string> ScriptLines = SplitLines(Case.Script);
        // The first case has four lines, so its message starts with "script.ini:4: PO bank3.hex: "
        // and goes on with the text the run gave.
        EXPECT_EQ(LastLine(Result.Err), Dir + "/script.ini:" + std::to_string(ScriptLines.size()) + ": " +
                                            ScriptLines.back() + ": " + Case.Message)
            << Case.Script;
        for (const std::string& Planned : SplitLines(Result.Out))
            EXPECT_TRUE(Planned.starts_with("PB boot.hex: ") || Planned.starts_with("P0 bank0.hex: ")) << Planned;
    }
}

TEST_F(CheckBeforeTouching, FifoAndDeviceAreRefusedAtOnceAsScriptAndAsHexFile)
{
    const std::string Fifo = Dir + "/fifo";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    // Opening a FIFO that has no writer blocks, and /dev/zero has no end, so the kind of file must
    // be known before it is read. The links give both a .hex name inside the base folder, and the
    // check has to look through them.
    std::filesystem::create_symlink(Fifo, Dir + "/fifo.hex");
    std::filesystem::create_symlink("/dev/zero", Dir + "/zero.hex");
    StartDevice({"--log", ByteLog});
    const struct {
        std::string ScriptPath, Script, Message;
    } Cases[] = {
        {Fifo, "", Fifo + " is not a regular file !!!"},
        {"/dev/zero", "", "/dev/zero is not a regular file !!!"},
        {Dir + "/script.ini", "P3 fifo.hex\n", Dir + "/fifo.hex is not a regular file !!!"},
        {Dir + "/script.ini", "PB zero.hex\n", Dir + "/zero.hex is not a regular file !!!"},
    };
    for (const auto& Case : Cases) {
        WriteFile("script.ini", Case.Script);
        // One device serves all eight runs; its log is examined once at the end.
        for (const bool Check : {false, true}) {
            std::vector<std::string> Argv = {VARDEX_CLI, "--port", DevicePath, "--base-dir", Dir, Case.ScriptPath};
            // The option goes right after the program's name, ahead of the other arguments.
            if (Check) Argv.insert(Argv.begin() + 1, "--check");
            const auto Result = RunProcess(Argv, 5);
            EXPECT_EQ(Result.ExitStatus, CheckFailed) << Case.ScriptPath << Case.Script;
            // The check names where the problem is: the script, or its line and text.
            const std::string Where = !Check ? ""
                                      : Case.Script.empty()
                                          ? Case.ScriptPath + ": "
                                          : Dir + "/script.ini:1: " + SplitLines(Case.Script)[0] + ": ";
            EXPECT_EQ(LastLine(Result.Err), Where + Case.Message);
            // RunProcess would end a hanging program after 5 s; the tighter limit also catches one
            // that waits a while before refusing.
            EXPECT_LT(Result.Seconds, 1.0) << Case.ScriptPath << Case.Script;
        }
    }
    ExpectDeviceUntouched("fifo and /dev/zero");
}

TEST_F(CheckBeforeTouching, WhatPassesTheCheckUploadsAsTheDeviceReadsIt)
{
    // Lower-case digits once gave "Checksum Error" after the bank was
    // written; a blank line went out as a bare CR LF the device refused.
    std::vector<std::string> Lower = Bank3;
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    for (std::string& Line : Lower)
        std::transform(Line.begin(), Line.end(), Line.begin(), [](unsigned char C) { return std::tolower(C); });
    // One empty line and one of two spaces, both in the middle of the records, where skipping them
    // must not end the file early.
    Lower.insert(Lower.begin() + 3, "");
    Lower.insert(Lower.begin() + 7, "  ");
    WriteFile("lower.hex", Lines(Lower));
    // Padding around a record went out with it, and the device asked for the
    // record again until the retries ran out.
    const std::string Pads[] = {"\x1A", " ", "\t", " \x1A\r"};
    std::string Padded;
    // Every third record gets padding in front and the four endings take turns, so twelve records
    // go through each combination once. Record 0 has " \t" before it and 0x1A after it; record 1
    // has just a space after it.
    for (std::size_t I = 0; I < Bank3.size(); ++I)
        Padded += (I % 3 == 0 ? " \t" : "") + Bank3[I] + Pads[I % 4] + "\r\n";
    WriteFile("padded.hex", Padded);
    for (const std::string Hex : {"lower.hex", "padded.hex"}) {
        StartDevice();
        const auto Result = RunCli("P3 " + Hex + "\n");
        ASSERT_EQ(Result.ExitStatus, 0) << Hex << ": " << Result.Err;
        // The memory must equal the image of the untouched bank3.hex: case, blank lines and
        // padding may not change a single byte.
        EXPECT_EQ(ReadFile(Dir + "/bank3.bin"), ExpectedImage("bank3.hex")) << Hex;
    }
}

TEST_F(CheckBeforeTouching, CheckPrintsWhatEachUploadWouldSend)
{
    // The expected figures come from srec_cat's image and the files' record fields.
    auto Sum = [&](const std::string& Hex, std::size_t First, std::size_t Last) {
        const std::string Image = ExpectedImage(Hex);
        unsigned Total = 0;
        for (std::size_t A = First; A <= Last; ++A) Total += static_cast<unsigned char>(Image[A]);
        char Text[8];
        std::snprintf(Text, sizeof Text, "%04X", Total & 0xFFFF);
        return std::string(Text);
    };
    // Counts from the record fields: two digits of length after the colon, the type at position 7.
    // Type 01 ends the file and types other than 00 carry no data to count; a record starting
    // ":10" adds 16 bytes. Lines shorter than 7 characters would make substr throw.
    auto Data = [&](const std::string& Hex) {
        std::size_t Bytes = 0, Records = 0;
        for (const std::string& Line : SplitLines(ReadFile(Dir + "/" + Hex))) {
            if (Line.substr(7, 2) == "01") break;
            if (Line.substr(7, 2) != "00") continue;
            ++Records;
            Bytes += std::stoul(Line.substr(1, 2), nullptr, 16);
        }
        return std::to_string(Bytes) + " bytes in " + std::to_string(Records) + " records";
    };
    WriteFile("script.ini", "PB boot.hex\nrem x\nP0 bank0.hex\nNP\nP3 bank3.hex\nPB boot.hex 1a2B\n");
    // No --port is given: the plan comes from the files alone.
    const auto Result = RunProcess({VARDEX_CLI, "--check", "--base-dir", Dir, Dir + "/script.ini"}, 5);
    ASSERT_EQ(Result.ExitStatus, 0) << Result.Err;
    const std::string BootSum = Sum("boot.hex", 0x4000, 0x5FFF);
    // Six script lines give four plan lines, as rem and NP upload nothing. The checksum written on
    // the last line is shown as typed, "1a2B", with the file's own sum beside it.
    EXPECT_EQ(
        SplitLines(Result.Out),
        (std::vector<std::string>{
            "PB boot.hex: " + Data("boot.hex") + ", checksum " + BootSum,
            "P0 bank0.hex: " + Data("bank0.hex") + ", checksum " + Sum("bank0.hex", 0x0000, 0x7FFF),
            "P3 bank3.hex: " + Data("bank3.hex") + ", checksum " + Sum("bank3.hex", 0x8000, 0xFFFF),
            "PB boot.hex: " + Data("boot.hex") + ", checksum 1a2B (from the line; the file sums to " + BootSum + ")",
        }));
}

TEST_F(CliAgainstDevice, DeviceLeavingRightAfterAcknowledgingTheFinalFiHasCompletedTheRun)
{
    // A USB device that resets itself once it took "FI" leaves the bus at once.
    StartDevice({"--fault", "FI:leave"});
    const auto Result = RunCli("P3 bank3.hex\n");
    // A line that goes away after the last acknowledgement is not a failure, and the memory image
    // below shows the data had arrived.
    EXPECT_EQ(Result.ExitStatus, 0) << Result.Err;
    EXPECT_EQ(LastLine(Result.Out), "Program operation completed");
    EXPECT_EQ(ReadFile(Dir + "/bank3.bin"), ExpectedImage("bank3.hex"));
}

// What a first run needs to find its files: where they were looked for, before the message.
TEST_F(CheckBeforeTouching, AFileNotFoundSaysWhereItWasLookedFor)
{
    const std::string ProgramDir = std::filesystem::path(VARDEX_CLI).parent_path().string() + "/";
    // boot.hex exists in the base folder and missing.hex does not. With --base-dir the first line
    // therefore passes; without it, both files are missing beside the program.
    WriteFile("script.ini", "PB boot.hex\nP3 missing.hex\n");
    StartDevice({"--log", ByteLog});
    const struct {
        std::vector<std::string> Args;
        std::vector<std::string> LastErrLines;
    } Cases[] = {
        // A run names the folder it searched (here, --base-dir's).
        {{"--port", DevicePath, "--base-dir", Dir, Dir + "/script.ini"},
         {"HEX files are looked for in " + Dir + "/; --base-dir names another folder",
          Dir + "/missing.hex File not found !!!"}},
        // Without --base-dir, beside the program: the first surprise of a new user.
        {{"--check", Dir + "/script.ini"},
         {"HEX files are looked for in " + ProgramDir + "; --base-dir names another folder",
          Dir + "/script.ini:1: PB boot.hex: " + ProgramDir + "boot.hex File not found !!!",
          "HEX files are looked for in " + ProgramDir + "; --base-dir names another folder",
          Dir + "/script.ini:2: P3 missing.hex: " + ProgramDir + "missing.hex File not found !!!"}},
        // No script named and none beside the program.
        {{"--check"},
         {"No script was named, so script.ini was looked for in " + ProgramDir +
              ": name the script to run, and the folder of its HEX files with --base-dir",
          ProgramDir + "script.ini: " + ProgramDir + "script.ini File not found !!!"}},
    };
    for (const auto& Case : Cases) {
        std::vector<std::string> Argv = {VARDEX_CLI};
        Argv.insert(Argv.end(), Case.Args.begin(), Case.Args.end());
        const auto Result = RunProcess(Argv, 10);
        EXPECT_EQ(Result.ExitStatus, CheckFailed) << Result.Err;
        const std::vector<std::string> Err = SplitLines(Result.Err);
        // Keeps the subtraction below from reaching before the first line.
        ASSERT_GE(Err.size(), Case.LastErrLines.size()) << Result.Err;
        // Only the tail of stderr is compared, so other lines may come first. The second case
        // expects the hint twice, once before each missing file.
        EXPECT_EQ(std::vector<std::string>(Err.end() - static_cast<long>(Case.LastErrLines.size()), Err.end()),
                  Case.LastErrLines);
    }
    ExpectDeviceUntouched("files not found");
}

TEST_F(CheckBeforeTouching, TheCheckListsEveryProblemInScriptOrderAndPlansTheRest)
{
    // A single valid record, one data byte 00 at address 0 with checksum FF. Its one fault is that
    // no end-of-file record follows.
    WriteFile("short.hex", ":0100000000FF\r\n");
    WriteFile("script.ini", "PB boot.hex\nP9 bank0.hex\nP3 short.hex\nV1 020\nP0 bank0.hex\nwait x\n");
    const auto Result = RunProcess({VARDEX_CLI, "--check", "--base-dir", Dir, Dir + "/script.ini"}, 10);
    EXPECT_EQ(Result.ExitStatus, CheckFailed);
    const std::string Script = Dir + "/script.ini";
    EXPECT_EQ(SplitLines(Result.Err), (std::vector<std::string>{
                                          Script + ":2: P9 bank0.hex: Syntax Error in script file line : 2",
                                          Script + ":3: P3 short.hex: No end-of-file record in " + Dir + "/short.hex",
                                          Script + ":4: V1 020: Invalid version : 020",
                                          Script + ":6: wait x: Invalid wait time : x",
                                      }));
    const std::vector<std::string> Planned = SplitLines(Result.Out);
    ASSERT_EQ(Planned.size(), 2u) << Result.Out;
    EXPECT_TRUE(Planned[0].starts_with("PB boot.hex: 2048 bytes")) << Planned[0];
    EXPECT_TRUE(Planned[1].starts_with("P0 bank0.hex: 4096 bytes")) << Planned[1];
}

} // namespace
} // namespace vardex::test
