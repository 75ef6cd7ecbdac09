// The dirbox binary in a real terminal: tmux runs it at 80x50 and 80x24, keys are sent to the
// pane and the pane's text is read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/testdata/support.h"

namespace {

using testdata::copyImage;
using testdata::fsckProblems;
using testdata::partitionOffset;
using testdata::runCommand;
constexpr auto quote = testdata::shellQuote;

const std::string binary = DIRBOX_BINARY;

class TmuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (runCommand("command -v tmux").status != 0) {
            FAIL() << "tmux is not installed (scripts/install-deps installs it)";
        }
        session = "dirbox-test-" + testdata::uniqueName();
        socket = (testdata::scratchRoot() / ("tmux-" + testdata::uniqueName())).string();
    }

    void TearDown() override {
        if (!session.empty()) {
            tmux("kill-server");
        }
        std::error_code ec;
        std::filesystem::remove(socket, ec);
        for (const auto& path : scratch) {
            std::filesystem::remove(path, ec);
        }
    }

    testdata::CommandResult tmux(const std::string& arguments) {
        return runCommand("tmux -S " + quote(socket) + " " + arguments);
    }

    // Starts `command` in a detached session of the given size; the shell that runs it reports
    // the exit status and the terminal modes once it ends.
    void start(const std::string& command, int rows) {
        std::string script = command + "; echo \"EXITED $?\"; stty -a | tr ' ' '\\n' | grep -x -e "
                                       "'-\\?icanon' -e '-\\?echo' | tr '\\n' ' '; echo; sleep 600";
        auto r =
            tmux("-f /dev/null new-session -d -s " + session + " -x 80 -y " + std::to_string(rows) +
                 " " + quote("TERM=xterm-256color; export TERM; " + script));
        ASSERT_EQ(r.status, 0) << r.output;
        tmux("set-option -t " + session + " status off");
        tmux("resize-window -t " + session + " -x 80 -y " + std::to_string(rows));
    }

    std::string pane() { return tmux("capture-pane -p -t " + session).output; }

    // Waits (bounded) until the pane shows `text` and has stopped changing (a capture may catch
    // the program half-way through drawing); returns the pane as last read.
    std::string waitFor(const std::string& text, bool present = true) {
        std::string screen;
        std::string previous;
        for (int i = 0; i < 150; ++i) {
            screen = pane();
            if ((screen.find(text) != std::string::npos) == present && screen == previous) {
                return screen;
            }
            previous = screen;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "pane " << (present ? "never showed " : "still shows ") << text << ":\n"
                      << screen;
        return screen;
    }

    void keys(const std::string& names) {
        tmux("send-keys -t " + session + " " + names);
        // Let the program take them one by one (Esc is told apart from a sequence by time).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Tab to the name field, Tab to the drive list, open it with Down, take its first line (A:)
    // and leave the drive list with Enter.
    void chooseDriveA() {
        for (const char* key : {"Tab", "Tab", "Down", "Enter", "Enter"}) {
            keys(key);
        }
    }

    std::string image(const std::string& name) {
        scratch.push_back(copyImage(name));
        return scratch.back();
    }

    std::string session;
    std::string socket;
    std::vector<std::string> scratch;
};

TEST_F(TmuxTest, FullSizeTerminal) {
    std::string main = image("main.img");
    std::string floppy = image("floppy.img");
    start(quote(binary) + " --no-beep " + quote(main) + " " + quote(floppy), 50);
    std::string screen = waitFor("DIRECTORY BOX");
    EXPECT_NE(screen.find("PRESS F2 FOR FILE PROPERTIES"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TOTALFILES :  10"), std::string::npos) << screen;
    EXPECT_NE(screen.find("A.TXT"), std::string::npos) << screen;
    // The window's frame and the grid in their rows.
    std::string rows[50];
    {
        size_t start = 0;
        for (int i = 0; i < 50 && start < screen.size(); ++i) {
            size_t end = screen.find('\n', start);
            rows[i] = screen.substr(start, end - start);
            start = end == std::string::npos ? screen.size() : end + 1;
        }
    }
    EXPECT_NE(rows[9].find("DIRECTORY BOX"), std::string::npos) << screen;
    EXPECT_NE(rows[13].find("DOS"), std::string::npos) << screen;
    EXPECT_NE(rows[14].find("A.TXT"), std::string::npos) << screen;

    keys("Down F2");
    screen = waitFor("FILE PROPERTIES");
    EXPECT_NE(screen.find("FILE START CLUSTER : 5"), std::string::npos) << screen;
    EXPECT_NE(screen.find("FILE ACCESS DATE : 31/12/99"), std::string::npos) << screen;
    keys("Space");
    waitFor("FILE START CLUSTER", false);

    keys("DC");
    waitFor("DELETE FILE ?");
    keys("Enter");
    screen = waitFor("TOTALFILES :  9");
    EXPECT_EQ(screen.find("A.TXT"), std::string::npos) << screen;

    chooseDriveA();
    screen = waitFor("FLOPPY.TXT");
    EXPECT_NE(screen.find("A:\\"), std::string::npos) << screen;

    keys("Escape");
    keys("Escape");
    screen = waitFor("EXITED 0");
    EXPECT_EQ(screen.find("DIRECTORY BOX"), std::string::npos) << screen;
    // Canonical mode and echo are back on.
    EXPECT_NE(screen.find("icanon echo"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-echo "), std::string::npos) << screen;
    EXPECT_EQ(tmux("display -p -t " + session + " '#{alternate_on}'").output, "0\n");
    EXPECT_EQ(tmux("display -p -t " + session + " '#{cursor_flag}'").output, "1\n");
    EXPECT_EQ(fsckProblems(main, partitionOffset), "");
}

TEST_F(TmuxTest, SmallTerminalFollowsTheFocus) {
    std::string main = image("main.img");
    std::string floppy = image("floppy.img");
    start(quote(binary) + " --no-beep " + quote(main) + " " + quote(floppy), 24);
    std::string screen = waitFor("DOS");
    EXPECT_NE(screen.find("A.TXT"), std::string::npos) << screen;

    keys("Down F2");
    screen = waitFor("FILE PROPERTIES");
    EXPECT_NE(screen.find("FILE SIZE : 10"), std::string::npos) << screen;
    keys("Space");
    waitFor("FILE START CLUSTER", false);

    keys("DC");
    waitFor("DELETE FILE ?");
    keys("Enter");
    screen = waitFor("MAKEFILE.");
    EXPECT_EQ(screen.find("A.TXT"), std::string::npos) << screen;

    chooseDriveA();
    waitFor("FLOPPY.TXT");

    // Enter on a file ends at once and names it on standard output.
    keys("Enter");
    screen = waitFor("EXITED 0");
    EXPECT_NE(screen.find("A:\\FLOPPY.TXT"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    EXPECT_EQ(tmux("display -p -t " + session + " '#{alternate_on}'").output, "0\n");
    EXPECT_EQ(fsckProblems(main, partitionOffset), "");
}

TEST_F(TmuxTest, NoArgumentShowsTheDemoAndSigtermRestoresTheTerminal) {
    std::string pidFile = (testdata::scratchRoot() / (testdata::uniqueName() + ".pid")).string();
    scratch.push_back(pidFile);
    start("sh -c " + quote("echo $$ >" + quote(pidFile) + "; exec " + quote(binary) + " --no-beep"),
          50);
    std::string screen = waitFor("DIRECTORY BOX");
    EXPECT_NE(screen.find("C:\\"), std::string::npos) << screen;
    std::string pid = testdata::readFile(pidFile);
    ASSERT_FALSE(pid.empty());
    runCommand("kill -TERM " + pid);
    screen = waitFor("EXITED");
    EXPECT_EQ(screen.find("DIRECTORY BOX"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
    EXPECT_EQ(tmux("display -p -t " + session + " '#{alternate_on}'").output, "0\n");
}

TEST_F(TmuxTest, ChosenPathCanBeCapturedWhileTheScreenIsShown) {
    // Standard output is a pipe here; the screen goes to the terminal all the same.
    std::string floppy = image("floppy.img");
    start("p=$(" + quote(binary) + " --no-beep " + quote(floppy) + "); echo \"GOT[$p]\"", 50);
    std::string screen = waitFor("FLOPPY.TXT");
    EXPECT_NE(screen.find("DIRECTORY BOX"), std::string::npos) << screen;
    keys("Enter");
    screen = waitFor("EXITED 0");
    EXPECT_NE(screen.find("GOT[A:\\FLOPPY.TXT]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-icanon"), std::string::npos) << screen;
}

} // namespace
