// Files by Windows-form path: CreateFileW's dispositions and errors,
// CloseHandle, DeleteFileW, GetFileAttributesW and the wide-path stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "posix_test_support.h"

using posix_test::OnDriveC;
using posix_test::ReadText;
using posix_test::ScopedVariable;
using posix_test::ScratchFolder;
using posix_test::WriteText;

namespace {

// A scratch folder with a file "old.txt" holding "old", a folder "sub",
// and no system drive folder, so that "C:\" is the POSIX root.
class FilesTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the scratch folder is already there, and anew for
    // each test: no test sees what another did to "old.txt".
    void SetUp() override
    {
        WriteText(Scratch / "old.txt", "old");
        ASSERT_EQ(mkdir((Scratch / "sub").c_str(), 0755), 0);
    }

    std::u16string Path(const std::string& relative) const { return OnDriveC(Scratch / relative); }

    // Uses lstat so that a link counts by its own name: a dangling link exists, and a deleted link
    // is gone even though its target remains.
    bool Exists(const std::string& relative) const
    {
        struct stat status {};
        return lstat((Scratch / relative).c_str(), &status) == 0;
    }

    // Declared before Scratch, so it is in force before the folder is made and until after that is
    // destroyed. With a system drive folder set, the absolute POSIX paths handed to OnDriveC would
    // not lead back to the scratch folder.
    ScopedVariable NoSystemDrive {"KESTOV_SYSTEM_DRIVE", nullptr};
    ScratchFolder Scratch;
};

}  // namespace

TEST_F(FilesTest, CreateFileDispositions)
{
    struct Case {
        const char* Name;
        DWORD Disposition;
        bool FileBefore;
        bool Opens;
        DWORD Error;           // on failure; on success the error left set
        const char* Content;   // afterwards; null: no file
    };
    // A success can still leave an error: CREATE_ALWAYS and OPEN_ALWAYS on a present file both
    // open it and report ERROR_ALREADY_EXISTS, and only the content tells them apart, "" for the
    // first and "old" for the second.
    const Case cases[] = {
        {"CREATE_NEW, absent", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {"CREATE_NEW, present", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {"CREATE_ALWAYS, absent", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {"CREATE_ALWAYS, present", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {"OPEN_EXISTING, absent", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"OPEN_EXISTING, present", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {"OPEN_ALWAYS, absent", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {"OPEN_ALWAYS, present", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {"TRUNCATE_EXISTING, absent", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {"TRUNCATE_EXISTING, present", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = "case.txt";
        // Clears what the previous row left. The result is ignored because there may be nothing to
        // remove, as in the first row.
        unlink((Scratch / name).c_str());
        if (c.FileBefore) {
            WriteText(Scratch / name, "old");
        }
        // Rows that expect ERROR_SUCCESS pass only if the call itself resets the error, since this
        // value would otherwise still stand.
        SetLastError(0xDEAD);
        HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  c.Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Read straight after the open, before CloseHandle or the file helpers can change the last
        // error.
        EXPECT_EQ(GetLastError(), c.Error);
        if (c.Opens) {
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            EXPECT_NE(file, nullptr);
            EXPECT_TRUE(CloseHandle(file));
        } else {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        }
        // Fatal on a mismatch, so that ReadText below is not asked for a file that is absent.
        ASSERT_EQ(Exists(name), c.Content != nullptr);
        if (c.Content != nullptr) {
            EXPECT_EQ(ReadText(Scratch / name), c.Content);
        }
    }
}

TEST_F(FilesTest, CreateFileErrors)
{
    WriteText(Scratch / "keep.txt", "keep");
    // One name of 300 bytes is over the 255 that Linux allows for a single path component, though
    // the whole path is far below the path limit.
    const std::string longName(300, 'n');
    struct Case {
        const char* Name;
        std::u16string Path;
        DWORD Access;
        DWORD Disposition;
        DWORD Error;
    };
    // POSIX reports ENOENT both for a missing file and for a missing folder on the way to it,
    // while the first two rows demand different errors. Dispositions run from 1 to 5, so 0 and 6
    // are the nearest values outside the range.
    const Case cases[] = {
        {"a missing file", Path("none.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"a missing folder", Path("none/x.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"a new file in a missing folder", Path("none/x.txt"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"a file as a folder", Path("old.txt/x.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"a folder, to read", Path("sub"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"a folder, to write", Path("sub"), GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED},
        {"a name that is too long", Path(longName), GENERIC_WRITE, CREATE_ALWAYS, ERROR_FILENAME_EXCED_RANGE},
        {"another drive", u"D:\\x.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"an empty path", u"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"no disposition", Path("old.txt"), GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
        {"an unknown disposition", Path("old.txt"), GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
        // POSIX would empty the file through a read-only open.
        {"TRUNCATE_EXISTING without write access", Path("keep.txt"), GENERIC_READ, TRUNCATE_EXISTING,
         ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateFileW(c.Path.c_str(), c.Access, 0, nullptr, c.Disposition, FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
    }
    EXPECT_EQ(ReadText(Scratch / "keep.txt"), "keep");
    // The row that creates a file in a missing folder must not make the folder on the way.
    EXPECT_FALSE(Exists("none"));
}

TEST_F(FilesTest, CreateFileIsRefusedWithoutPermission)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    WriteText(Scratch / "locked.txt", "x");
    // With all permission bits off, even the owner is refused, so the test needs no second user.
    ASSERT_EQ(chmod((Scratch / "locked.txt").c_str(), 0), 0);
    SetLastError(0);
    EXPECT_EQ(CreateFileW(Path("locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // A folder that may not be searched hides whether a name is in it.
    ASSERT_EQ(chmod((Scratch / "sub").c_str(), 0), 0);
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(Path("sub/x").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Lets the clean-up list and enter the folder again. The checks since the chmod are EXPECTs,
    // which do not leave the test, so a failed one cannot skip this line.
    chmod((Scratch / "sub").c_str(), 0755);
}

TEST_F(FilesTest, HandlesAreDistinctAndCloseOnce)
{
    HANDLE first = CreateFileW(Path("old.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The first handle is still open and was opened with share mode 0, which on Windows would make
    // this second open fail. Here it has to succeed and give a handle of its own.
    HANDLE second = CreateFileW(Path("old.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_NE(first, second);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
    // The value in `second` was a good handle until the line before the loop; a second close must
    // be refused like the two values that were never handles.
    for (HANDLE stray : {second, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(stray));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST_F(FilesTest, DeleteFile)
{
    ASSERT_EQ(symlink((Scratch / "old.txt").c_str(), (Scratch / "link").c_str()), 0);
    EXPECT_TRUE(DeleteFileW(Path("link").c_str()));
    EXPECT_FALSE(Exists("link"));
    EXPECT_TRUE(Exists("old.txt")) << "the link goes, not what it leads to";

    EXPECT_TRUE(DeleteFileW(Path("old.txt").c_str()));
    EXPECT_FALSE(Exists("old.txt"));

    struct Case {
        const char* Name;
        std::u16string Path;
        DWORD Error;
    };
    // The first row relies on the delete above having removed "old.txt", so the same path now has
    // to report a missing file.
    const Case cases[] = {
        {"a missing file", Path("old.txt"), ERROR_FILE_NOT_FOUND},
        {"a missing folder", Path("none/x.txt"), ERROR_PATH_NOT_FOUND},
        {"a folder", Path("sub"), ERROR_ACCESS_DENIED},
        {"another drive", u"Q:\\x.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DeleteFileW(c.Path.c_str())) << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
    }
    EXPECT_TRUE(Exists("sub"));
}

namespace {

// Folders nested under `base` until a name of 100 to 200 bytes brings a path
// in the innermost one to PATH_MAX - 1 bytes, the longest the kernel takes.
// Made and removed through descriptors: the whole paths are too long for
// the calls that take paths.
class DeepFolder {
public:
    // If the base cannot be opened, its descriptor is -1 and the loop does not start. A failed
    // mkdirat or openat also ends the loop early, and the test's checks on the name length and on
    // Make then catch the short tree.
    explicit DeepFolder(const std::string& base) : Path(base)
    {
        Folders.push_back(open(base.c_str(), O_RDONLY | O_DIRECTORY));
        const std::string part(100, 'd');
        // Goes on while another "/" and part still leave room for "/" and a name of 100 bytes.
        // With PATH_MAX 4096 that means while Path has at most 3893 bytes: a base of 30 bytes gets
        // 39 folders and ends at 30 + 39 * 101 = 3969, which leaves a name of 4095 - 3969 - 1 =
        // 125.
        while (Folders.back() >= 0 && Path.size() + 1 + part.size() + 1 + 100 <= PATH_MAX - 1) {
            if (mkdirat(Folders.back(), part.c_str(), 0755) != 0) {
                break;
            }
            // Names and Folders grow together: Names[i] is the folder whose descriptor is
            // Folders[i + 1], and it lies in Folders[i]. The destructor counts on this.
            Names.push_back(part);
            Folders.push_back(openat(Folders.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
            Path += "/" + part;
        }
    }
    // Files go first and folders from the innermost outwards, because AT_REMOVEDIR takes only an
    // empty folder.
    ~DeepFolder()
    {
        for (const std::string& file : Files) {
            // The result is ignored: a test may have deleted the file already, as the path limit
            // test does with one of its two.
            unlinkat(Folders.back(), file.c_str(), 0);
        }
        // Each folder is closed and then removed by name through its parent, whose descriptor is
        // still open for that. The count ends at 1, so the base itself is closed below but left
        // for its owner to remove.
        for (size_t i = Names.size(); i > 0; --i) {
            close(Folders[i]);
            unlinkat(Folders[i - 1], Names[i - 1].c_str(), AT_REMOVEDIR);
        }
        close(Folders[0]);
    }
    // A copy would close the same descriptors a second time, and by then the numbers might belong
    // to other files.
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    // The length of a name that makes a path of PATH_MAX - 1 bytes here.
    size_t NameLengthAtLimit() const { return PATH_MAX - 1 - Path.size() - 1; }
    // The name is noted even when the open fails; the destructor's unlinkat then merely finds
    // nothing.
    bool Make(const std::string& name)
    {
        const int fd = openat(Folders.back(), name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        Files.push_back(name);
        return fd >= 0 && close(fd) == 0;
    }
    // Looks the name up from the innermost descriptor, so it also answers for a file whose whole
    // path is over the limit.
    bool Has(const std::string& name) const { return faccessat(Folders.back(), name.c_str(), F_OK, 0) == 0; }

    // The innermost folder's whole path, lengthened with each folder made. Tests build from it the
    // paths they hand to DeleteFileW.
    std::string Path;

private:
    // The base comes first and the innermost folder last. All stay open until the destructor,
    // about 40 descriptors at a PATH_MAX of 4096.
    std::vector<int> Folders;
    std::vector<std::string> Names;
    std::vector<std::string> Files;
};

}  // namespace

// The path crosses to POSIX in a buffer of PATH_MAX bytes on the stack (so
// that a delete needs no heap), and on the heap beyond: a path of the limit's
// length is whole, one a byte longer is not cut to the one before it.
TEST_F(FilesTest, DeleteFileAtThePathLengthLimit)
{
    // A local is destroyed before the fixture's Scratch, so the deep tree is gone by the time the
    // scratch folder is cleared.
    DeepFolder deep(Scratch.Path());
    ASSERT_GE(deep.NameLengthAtLimit(), 100u);
    // The longer name must still be legal as a single component; otherwise its delete would fail
    // for the name's length and show nothing about the path's.
    ASSERT_LE(deep.NameLengthAtLimit() + 1, static_cast<size_t>(NAME_MAX));
    // The path with `fits` has PATH_MAX - 1 bytes and with its terminator fills the buffer
    // exactly; one byte more no longer goes in.
    const std::string fits(deep.NameLengthAtLimit(), 'f');
    const std::string longer = fits + "f";
    ASSERT_TRUE(deep.Make(fits));
    // The longer file really exists, so its delete cannot fail merely because nothing is there.
    ASSERT_TRUE(deep.Make(longer));

    SetLastError(0);
    // Tried first, while the shorter file still exists: a path cut by one byte would delete that
    // file and report success.
    EXPECT_FALSE(DeleteFileW(OnDriveC(deep.Path + "/" + longer).c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_TRUE(deep.Has(fits)) << "the longer path, cut short, names this file";
    EXPECT_TRUE(deep.Has(longer));

    EXPECT_TRUE(DeleteFileW(OnDriveC(deep.Path + "/" + fits).c_str()));
    EXPECT_FALSE(deep.Has(fits));
}

TEST_F(FilesTest, AttributesFollowLinksAndCountDanglingOnes)
{
    ASSERT_EQ(symlink((Scratch / "sub").c_str(), (Scratch / "to-folder").c_str()), 0);
    ASSERT_EQ(symlink((Scratch / "old.txt").c_str(), (Scratch / "to-file").c_str()), 0);
    ASSERT_EQ(symlink((Scratch / "gone").c_str(), (Scratch / "dangling").c_str()), 0);
    // Following this link never ends, and the system gives up with ELOOP. The dangling link fails
    // differently, with ENOENT, yet both must come out as a reparse point.
    ASSERT_EQ(symlink((Scratch / "loop").c_str(), (Scratch / "loop").c_str()), 0);
    struct Case {
        const char* Name;
        std::string Relative;
        DWORD Attributes;
        DWORD Error;
    };
    const Case cases[] = {
        {"a file", "old.txt", FILE_ATTRIBUTE_NORMAL, 0},
        {"a folder", "sub", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"a folder with a trailing separator", "sub/", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"a link to a folder", "to-folder", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"a link to a file", "to-file", FILE_ATTRIBUTE_NORMAL, 0},
        // Names that exist although nothing is behind them: a unique name
        // must not be taken over them.
        {"a dangling link", "dangling", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"a link to itself", "loop", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"a missing file", "none.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"a missing folder", "none/x.txt", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"a file as a folder", "old.txt/x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(Path(c.Relative).c_str()), c.Attributes) << c.Name;
        // Error counts only in rows that fail; the 0 in the others is not compared.
        if (c.Attributes == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(GetLastError(), c.Error) << c.Name;
        }
    }
}

TEST_F(FilesTest, WideWriteStreamCreatesOrEmptiesABinaryFile)
{
    for (const char* name : {"new.txt", "old.txt"}) {
        SCOPED_TRACE(name);
        FILE* stream = OpenWideWriteStream(Path(name).c_str());
        ASSERT_NE(stream, nullptr);
        // The descriptor belongs to the stream, so its flags have to be read before fclose.
        const int flags = fcntl(fileno(stream), F_GETFD);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << "a child of the host would inherit the report";
        EXPECT_GE(std::fputs("a\nb", stream), 0);
        // The text may sit in the stream's buffer until this close, so the file is read only
        // afterwards.
        EXPECT_EQ(std::fclose(stream), 0);
        EXPECT_EQ(ReadText(Scratch / name), "a\nb");  // bytes as written, no line-end translation
    }
}

TEST_F(FilesTest, WideWriteStreamFailures)
{
    struct Case {
        const char* Name;
        std::u16string Path;
        DWORD Error;
    };
    ASSERT_EQ(mkfifo((Scratch / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink((Scratch / "old.txt").c_str(), (Scratch / "link").c_str()), 0);
    // The target's folder exists, so an open that followed the link could really create
    // "made.txt"; the last check of the test looks for it.
    ASSERT_EQ(symlink((Scratch / "sub/made.txt").c_str(), (Scratch / "dangling").c_str()), 0);
    // From here on "old.txt" has two names and a link count of 2. Its name "hard" is a regular
    // file like any other, so only that count gives it away.
    ASSERT_EQ(link((Scratch / "old.txt").c_str(), (Scratch / "hard").c_str()), 0);
    const Case cases[] = {
        {"a missing folder", Path("none/report.txt"), ERROR_PATH_NOT_FOUND},
        {"a folder", Path("sub"), ERROR_ACCESS_DENIED},
        {"another drive", u"E:\\report.txt", ERROR_PATH_NOT_FOUND},
        {"a FIFO (refused at once, not waited on)", Path("fifo"), ERROR_ACCESS_DENIED},
        {"a link to a file", Path("link"), ERROR_ACCESS_DENIED},
        {"a link that leads nowhere", Path("dangling"), ERROR_ACCESS_DENIED},
        {"a file with a second link", Path("hard"), ERROR_ACCESS_DENIED},
    };
    alarm(60);  // an open that waits ends the program here
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(OpenWideWriteStream(c.Path.c_str()), nullptr) << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
    }
    alarm(0);
    // "link" and "hard" both lead to this content, so one look covers writes through either.
    EXPECT_EQ(ReadText(Scratch / "old.txt"), "old") << "written through a link";
    EXPECT_FALSE(Exists("sub/made.txt")) << "created through a link";
}

TEST_F(FilesTest, CreateFileRefusesWhatIsNoFileWithoutWaiting)
{
    ASSERT_EQ(mkfifo((Scratch / "fifo").c_str(), 0666), 0);
    // Opening a FIFO normally waits for the other end. With O_NONBLOCK an open for writing fails
    // when nobody reads, but one for reading succeeds, so refusing all three rows takes a look at
    // what kind of file it is.
    const struct {
        const char* Name;
        DWORD Access;
        DWORD Disposition;
    } cases[] = {
        {"reading a FIFO", GENERIC_READ, OPEN_EXISTING},
        {"writing a FIFO", GENERIC_WRITE, OPEN_EXISTING},
        {"opening or creating at a FIFO", GENERIC_WRITE, OPEN_ALWAYS},
    };
    alarm(60);  // an open that waits ends the program here
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateFileW(Path("fifo").c_str(), c.Access, 0, nullptr, c.Disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr),
                  INVALID_HANDLE_VALUE)
            << c.Name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.Name;
    }
    alarm(0);
}

TEST_F(FilesTest, OwnFilesAreToldFromWhatStandsAtTheirNameLater)
{
    OwnFileIdentity noted {};
    // Noted while "old.txt" has a single name. All later checks compare against this identity, and
    // the loop notes into a variable of its own so as not to overwrite it.
    ASSERT_TRUE(NoteOwnFile(Path("old.txt").c_str(), &noted));
    ASSERT_EQ(mkfifo((Scratch / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink((Scratch / "old.txt").c_str(), (Scratch / "link").c_str()), 0);
    WriteText(Scratch / "other.txt", "other");
    const struct {
        const char* Name;
        const char* Relative;
        bool Own;  // NoteOwnFile accepts it
    } cases[] = {
        {"a regular file of ours", "other.txt", true},
        {"a link to our file", "link", false},
        {"a FIFO", "fifo", false},
        {"a folder", "sub", false},
        {"nothing", "none.txt", false},
    };
    for (const auto& c : cases) {
        OwnFileIdentity identity {};
        EXPECT_EQ(NoteOwnFile(Path(c.Relative).c_str(), &identity), c.Own) << c.Name;
        // False in every row, even for "other.txt", which is acceptable as an own file but is not
        // the one noted.
        EXPECT_FALSE(IsNotedOwnFile(Path(c.Relative).c_str(), noted)) << c.Name;
        EXPECT_FALSE(DeleteNotedOwnFile(Path(c.Relative).c_str(), noted)) << c.Name;
        // A refused delete must leave the entry where it is; "none.txt" is excepted because it
        // never existed.
        EXPECT_TRUE(std::string(c.Relative) == "none.txt" || Exists(c.Relative)) << c.Name;
    }
    // A second link makes it no longer ours alone; another file renamed into
    // its place is another file.
    ASSERT_EQ(link((Scratch / "old.txt").c_str(), (Scratch / "hard").c_str()), 0);
    EXPECT_FALSE(IsNotedOwnFile(Path("old.txt").c_str(), noted));
    EXPECT_FALSE(DeleteNotedOwnFile(Path("old.txt").c_str(), noted));
    // Back to one name, the file is recognised again with the same identity, so the refusal came
    // from the link count and nothing was lost by it.
    ASSERT_EQ(unlink((Scratch / "hard").c_str()), 0);
    EXPECT_TRUE(IsNotedOwnFile(Path("old.txt").c_str(), noted));
    WriteText(Scratch / "swap.txt", "swap");
    // A rename keeps the file and changes only its name: the noted file is now "kept.txt", and
    // "old.txt" names what was "swap.txt". Deleting by identity must therefore refuse the old name
    // and accept the new one.
    ASSERT_EQ(rename((Scratch / "old.txt").c_str(), (Scratch / "kept.txt").c_str()), 0);
    ASSERT_EQ(rename((Scratch / "swap.txt").c_str(), (Scratch / "old.txt").c_str()), 0);
    EXPECT_FALSE(DeleteNotedOwnFile(Path("old.txt").c_str(), noted));
    EXPECT_TRUE(Exists("old.txt"));
    EXPECT_TRUE(DeleteNotedOwnFile(Path("kept.txt").c_str(), noted)) << "the noted file under another name";
    EXPECT_FALSE(Exists("kept.txt"));
    // Giving a file to another user takes the superuser's rights, so this part is left out in
    // ordinary runs. The file was accepted as own in the loop above, and only its owner has
    // changed since.
    if (geteuid() == 0) {
        ASSERT_EQ(chown((Scratch / "other.txt").c_str(), 65534, 65534), 0);
        OwnFileIdentity identity {};
        EXPECT_FALSE(NoteOwnFile(Path("other.txt").c_str(), &identity)) << "another user's file";
    }
}
