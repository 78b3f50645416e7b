// slist edit end to end: the binary run on a terminal of the test's own,
// with a scripted editor (a shell script given as $VISUAL, $EDITOR, or
// found on PATH as sensible-editor or vi), checking what it says, its
// status, the list's exact bytes afterwards, and what is left of the text.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/list_image.h"
#include "testing/run_dedup.h"
#include "testing/temp_dir.h"

namespace {

// A list with transient flags, which a save would clear: where nothing is
// written, they are still there.
std::string few_entries() {
  return list_image({{0, {7, 0x00010001u, 1700000000}}, {4, {4711, 0x3u, -1}}, {9, {7, 0, 0}}});
}

// Entry 4 as the text shows it, and as the scripted edits leave it.
constexpr char kLine4[] = "  4       4711 0x00000003          -1 1969-12-31T23:59:59Z";
constexpr char kLine4Edited[] = "  4       4712 0x00000003          -1 1969-12-31T23:59:59Z";

class Edit : public ::testing::Test {
 protected:
  // A shell script of the test's own; its path.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = tools / name;
    // The run's PATH may hold only the editors.
    write_file(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  }

  // An editor that changes entry 4's key, as a person would.
  std::string editing_script(const std::string& name = "editor") {
    return script(name, std::string("sed -i 's/^") + kLine4 + "$/" + kLine4Edited + "/' \"$1\"\n");
  }

  // Runs slist edit on the terminal, with `env` and `typed` at the keyboard.
  run_result edit(std::vector<std::string> env, const std::string& typed = "",
                  bool terminal = true) {
    run_options options;
    options.slist = true;
    options.args = {"edit"};
    options.terminal = terminal;
    options.input = typed;
    env.push_back("TMPDIR=" + texts.path());
    options.env = env;
    return run_dedup(dir.path(), options);
  }

  // The one text edit kept, which its stderr names.
  std::string kept_text(const run_result& r) {
    const std::vector<std::string> names = texts.names();
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return "";
    EXPECT_NE(r.err.find("slist: the edited text is kept in " + texts / names[0] + "\n"),
              std::string::npos)
        << r.err;
    return read_file(texts / names[0]);
  }

  TempDir dir;
  TempDir tools;  // the editors
  TempDir texts;  // $TMPDIR, where the text is edited
  const std::string list = dir / "slist.dat";
};

std::string edited_image() {
  std::string image = without_transient_flags(few_entries());
  put_record(image, 4, {4712, 0x3u, -1});
  return image;
}

TEST_F(Edit, AnEditIsSavedAndItsTextGoes) {
  const std::string failing = script("failing", "exit 1\n");
  struct editor_case {
    const char* name;
    std::vector<std::string> env;
  };
  // The same edit, reached through each way of naming the editor.
  const std::string editor = editing_script();
  editing_script("sensible-editor");
  editing_script("vi");
  const editor_case cases[] = {
      {"VISUAL before EDITOR", {"VISUAL=" + editor, "EDITOR=" + failing}},
      {"EDITOR, as the shell reads it", {"VISUAL", "EDITOR=sh " + editor}},
      {"sensible-editor", {"VISUAL", "EDITOR", "PATH=" + tools.path()}},
  };
  for (const editor_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(list, few_entries());
    const run_result r = edit(c.env);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_image(read_file(list), edited_image()));
    EXPECT_TRUE(texts.names().empty()) << "the text goes once it is saved";
  }
  // Where there is no sensible-editor, vi.
  TempDir only_vi;
  write_file(only_vi / "vi", read_file(tools / "vi"));
  ASSERT_EQ(chmod((only_vi / "vi").c_str(), 0755), 0);
  write_file(list, few_entries());
  const run_result r = edit({"VISUAL", "EDITOR", "PATH=" + only_vi.path()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(same_image(read_file(list), edited_image()));
}

// A keyboard's interrupt while the editor runs is the editor's to handle:
// neither slist nor a shell between them ends on it.
TEST_F(Edit, AnInterruptWhileTheEditorRunsIsTheEditors) {
  const std::string editor =
      script("editor", "trap '' INT\nkill -INT $PPID\nsed -i 's/^" + std::string(kLine4) + "$/" +
                           kLine4Edited + "/' \"$1\"\n");
  write_file(list, few_entries());
  const run_result r = edit({"EDITOR=" + editor});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(same_image(read_file(list), edited_image()));
}

TEST_F(Edit, AFaultyTextIsShownAndEditedAgainOrKept) {
  // The first edit spoils entry 4's key; the second mends it.
  const std::string editor =
      script("editor",
             "if [ -e \"$0.ran\" ]; then sed -i 's/^  4     banana /  4       4712 /' \"$1\"\n"
             "else touch \"$0.ran\"; sed -i 's/^  4       4711 /  4     banana /' \"$1\"; fi\n");
  write_file(list, few_entries());
  run_result r = edit({"EDITOR=" + editor}, "maybe\ny\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find(":5: invalid key 'banana'\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("slist: edit the text again? (y/n) slist: edit the text again? (y/n) "),
            std::string::npos)
      << "asked until the answer is y or n: " << r.err;
  EXPECT_TRUE(same_image(read_file(list), edited_image()));
  EXPECT_TRUE(texts.names().empty());

  // Given up on: nothing written, and the text kept for the user.
  ASSERT_EQ(unlink((tools / "editor.ran").c_str()), 0);
  write_file(list, few_entries());
  r = edit({"EDITOR=" + editor}, "n\n");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_EQ(read_file(list), few_entries());
  EXPECT_NE(kept_text(r).find("  4     banana 0x00000003"), std::string::npos);
}

TEST_F(Edit, NothingIsWrittenForAnUnchangedTextOrAFailedEditor) {
  struct case_ {
    const char* name;
    std::string body;
    int status;
    std::string said;
    bool text_kept;
  };
  const case_ cases[] = {
      {"unchanged", "exit 0\n", 0, "slist: the text was not changed; nothing was written\n", false},
      {"the editor failed", "exit 3\n", 2,
       "slist: the editor (" + tools / "editor" +
           ") ended with status 3\n"
           "slist: nothing was written\n",
       true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : texts.names()) ASSERT_EQ(unlink((texts / name).c_str()), 0);
    write_file(list, few_entries());
    struct stat before {};
    ASSERT_EQ(stat(list.c_str(), &before), 0);
    const run_result r = edit({"EDITOR=" + script("editor", c.body)});
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.said)) << r.err;
    struct stat after {};
    ASSERT_EQ(stat(list.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(read_file(list), few_entries()) << "its transient flags still there";
    if (c.text_kept) {
      EXPECT_FALSE(kept_text(r).empty());
    } else {
      EXPECT_TRUE(texts.names().empty());
    }
  }
}

// Another run changes the list while the editor is open: the list keeps
// that change, and the user keeps the edit.
TEST_F(Edit, AListChangedWhileTheEditorWasOpenIsNotWrittenOver) {
  const std::string editor =
      script("editor", program_in_script(true) + " set 9 --key=8 >/dev/null 2>&1 || exit 9\n" +
                           "sed -i 's/^" + kLine4 + "$/" + kLine4Edited + "/' \"$1\"\n");
  write_file(list, few_entries());
  const run_result r = edit({"EDITOR=" + editor});
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(r.err.starts_with(
      "slist: slist.dat: changed by another program since it was shown; nothing was written\n"))
      << r.err;
  std::string theirs = without_transient_flags(few_entries());
  put_record(theirs, 9, {8, 0, 0});
  EXPECT_TRUE(same_image(read_file(list), theirs));
  EXPECT_NE(kept_text(r).find(std::string(kLine4Edited) + "\n"), std::string::npos);
}

TEST_F(Edit, WithoutATerminalItIsRefusedAsAUsageError) {
  const std::string editor = script("editor", "touch \"$0.ran\"\n");
  write_file(list, few_entries());
  const run_result r = edit({"EDITOR=" + editor}, "", false);
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_TRUE(r.err.starts_with("slist: edit needs a terminal, and standard input is not one"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("Try 'slist --help' for more information.\n")) << r.err;
  EXPECT_EQ(read_file(list), few_entries());
  EXPECT_EQ(tools.names(), std::vector<std::string>{"editor"}) << "the editor never ran";
  EXPECT_TRUE(texts.names().empty());
}

}  // namespace
