// The model's sources generated from its headers alone: a new record is one
// header, whose classes its folder's generated file defines and, when it is a
// reply named like the header, the reply list names.
#include "support/Command.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tov::testing {
namespace {

// Runs the record source generator on a small model tree written to a temporary folder and
// searches the generated text for the expected includes and definitions. Headers go in first, then
// the script is run once for a single folder and once for the reply list. A last run with
// unchanged headers checks that the output file is not written again. The path is fixed by
// TOV_SOURCE_DIR, so the test uses the script in the source tree.
const std::string kRecordSourcesScript = std::string(TOV_SOURCE_DIR) + "/cmake/TovRecordSources.cmake";

// The folders are created first because ofstream does not make missing directories.
void writeModelHeader(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty text, so the searches for expected lines then fail.
std::string generatedText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs the generator as the build does; false when cmake fails.
bool runRecordSources(const std::filesystem::path& model, const std::string& what, const std::filesystem::path& output)
{
    // The definitions have to stand before -P, since cmake passes on to the script those given
    // ahead of it. Paths are quoted to survive spaces; what goes in bare, as one complete -D
    // option.
    const std::string command = std::string(TOV_CMAKE_COMMAND) + " -DMODEL_DIR='" + model.string() + "' " + what +
                                " -DOUTPUT='" + output.string() + "' -P '" + kRecordSourcesScript + "'";
    return runCommand(command, "").has_value();
}

TEST(RecordSources, ANewHeaderIsDefinedInItsFolderAndListedWhenItIsAReply)
{
    TempDir dir;
    const std::filesystem::path model = dir.path() / "model";
    // One header with two classes: both need a definition, but only LessonListResponse shares the
    // header's name and so counts as a reply.
    writeModelHeader(model / "school" / "LessonListResponse.h",
                     "class LessonListResponseList : public QandelEntityProtocol {\n"
                     "public:\n"
                     "    TOV_RECORD(LessonListResponseList, QandelEntityProtocol, (JsonText, L_Name))\n"
                     "};\n"
                     "class LessonListResponse : public BaseListResponse {\n"
                     "public:\n"
                     "    TOV_RECORD(LessonListResponse, BaseListResponse,\n"
                     "               (std::vector<fd::Ref<LessonListResponseList>>, List))\n"
                     "};\n");
    writeModelHeader(model / "school" / "LessonRecord.h",
                     "class LessonRecord : public QandelEntityProtocol {\n"
                     "    TOV_RECORD(LessonRecord, QandelEntityProtocol, (JsonNumber, LessonID))\n"
                     "};\n");
    // A record in a second folder shows that an AREA run stays within its folder while the reply
    // list reaches across folders.
    writeModelHeader(model / "user" / "UserGetResponse.h",
                     "class UserGetResponse : public BaseObjResponse {\n"
                     "    TOV_RECORD(UserGetResponse, BaseObjResponse, (JsonText, Obj))\n"
                     "};\n");

    const std::filesystem::path school = dir.path() / "schoolRecords.cpp";
    ASSERT_TRUE(runRecordSources(model, "-DAREA=school", school));
    const std::string defined = generatedText(school);
    // Both headers of the folder must be included and each of their three classes defined, the
    // list element among them.
    for (const char* expected :
         {"#include \"model/school/LessonListResponse.h\"", "#include \"model/school/LessonRecord.h\"",
          "TOV_DEFINE_OBJECT(LessonListResponseList);", "TOV_DEFINE_OBJECT(LessonListResponse);",
          "TOV_DEFINE_OBJECT(LessonRecord);"})
        EXPECT_NE(defined.find(expected), std::string::npos) << expected << "\n" << defined;
    EXPECT_EQ(defined.find("UserGetResponse"), std::string::npos) << "another folder's record";

    const std::filesystem::path replies = dir.path() / "AllRecords.cpp";
    ASSERT_TRUE(runRecordSources(model, "-DREPLIES=ON", replies));
    const std::string listed = generatedText(replies);
    for (const char* expected : {"#include \"model/school/LessonListResponse.h\"", "&LessonListResponse::staticClass()",
                                 "#include \"model/user/UserGetResponse.h\"", "&UserGetResponse::staticClass()"})
        EXPECT_NE(listed.find(expected), std::string::npos) << expected << "\n" << listed;
    // A shared entity record and a class not named like its header are no replies.
    EXPECT_EQ(listed.find("LessonRecord"), std::string::npos);
    EXPECT_EQ(listed.find("LessonListResponseList"), std::string::npos);

    // The same headers leave the file alone, so nothing recompiles.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // The file is dated an hour back, so a rewrite would show as a clear jump in time even where
    // timestamps are coarse.
    std::filesystem::last_write_time(school, old);
    ASSERT_TRUE(runRecordSources(model, "-DAREA=school", school));
    EXPECT_EQ(std::filesystem::last_write_time(school), old);
}

} // namespace
} // namespace tov::testing
