#include "tools/render/io/PendingFile.h"

#include "tools/render/io/FilePlan.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render
{
namespace
{
// An unnamed file is written and linked through its descriptor's name under
// /proc; without /proc, or when asked (to exercise the named way), the file
// gets a name from the start.
bool unnamedFilesWork()
{
#if defined(O_TMPFILE)
    static const bool work = []
    {
        // Each unnamed file holds a descriptor until it is put in place: an
        // album of many tracks needs more than the usual soft limit of 1024.
        rlimit limit{};
        if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
        {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit (RLIMIT_NOFILE, &limit);
        }
        return ::access ("/proc/self/fd", X_OK) == 0 && std::getenv ("ORVO_RENDER_NAMED_TEMPORARIES") == nullptr;
    }();
    return work;
#else
    return false;
#endif
}

juce::String procName (int fd)
{
    return "/proc/self/fd/" + juce::String (fd);
}

bool renameWithoutReplacing (int folder, const char* from, const char* to)
{
#if defined(RENAME_NOREPLACE)
    if (::renameat2 (folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
#endif
    // A second name fails where the first is taken; then the first goes.
    if (::linkat (folder, from, folder, to, 0) != 0)
        return false;
    ::unlinkat (folder, from, 0);
    return true;
}
} // namespace

PendingFile::PendingFile (const juce::File& t)
    : target (t)
    , targetName (t.getFileName())
{
    const auto folder = t.getParentDirectory();
    folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    struct stat there = {};
    if (::fstatat (folderFd, targetName.toRawUTF8(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        foundAtStart = std::make_pair ((std::uint64_t) there.st_dev, (std::uint64_t) there.st_ino);

#if defined(O_TMPFILE)
    if (unnamedFilesWork())
    {
        unnamedFd = ::openat (folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (unnamedFd >= 0)
        {
            writeName = juce::File (procName (unnamedFd));
            return;
        }
    }
#endif
    // The file system keeps no unnamed files: a name registered before the
    // file exists, so that no moment passes with it unregistered.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = freshName();
        removal.emplace (folder.getChildFile (name));
        const auto fd = ::openat (folderFd, name.toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            temporaryName = name;
            writeName = folder.getChildFile (name);
            return;
        }
        removal.reset();
        if (errno != EEXIST)
            return;
    }
}

PendingFile::~PendingFile()
{
    if (! published && temporaryName.isNotEmpty())
        ::unlinkat (folderFd, temporaryName.toRawUTF8(), 0);
    if (unnamedFd >= 0)
        ::close (unnamedFd);
    if (folderFd >= 0)
        ::close (folderFd);
}

bool PendingFile::openedOk() const
{
    return unnamedFd >= 0 || temporaryName.isNotEmpty();
}

juce::String PendingFile::freshName() const
{
    return target.getFileNameWithoutExtension() + "_temp"
           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + target.getFileExtension();
}

bool PendingFile::linkUnnamed (const char* name)
{
#if defined(AT_SYMLINK_FOLLOW)
    if (::linkat (AT_FDCWD, procName (unnamedFd).toRawUTF8(), folderFd, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
#endif
#if defined(AT_EMPTY_PATH)
    if (errno != EEXIST && ::linkat (unnamedFd, "", folderFd, name, AT_EMPTY_PATH) == 0)
        return true;
#endif
    return false;
}

bool PendingFile::giveName (juce::String& error)
{
    if (unnamedFd < 0)
        return openedOk();
    const auto name = freshName();
    const auto named = target.getParentDirectory().getChildFile (name);
    removal.emplace (named);
    if (! linkUnnamed (name.toRawUTF8()))
    {
        removal.reset();
        error = "cannot write " + target.getFullPathName()
                + ": a temporary file beside it could not be named: " + juce::String (std::strerror (errno));
        return false;
    }
    ::close (unnamedFd);
    unnamedFd = -1;
    temporaryName = name;
    writeName = named;
    return true;
}

bool PendingFile::putInPlace (bool replace, juce::String& error)
{
    const auto name = targetName.toRawUTF8();
    bool done = false;
    if (unnamedFd >= 0 && ! replace)
        done = linkUnnamed (name);
    else if (unnamedFd >= 0)
    {
        // Given a name beside the target first, which then replaces it in one step.
        const auto between = freshName();
        const RemovedOnInterrupt removeBetween (target.getParentDirectory().getChildFile (between));
        done = linkUnnamed (between.toRawUTF8())
               && (::renameat (folderFd, between.toRawUTF8(), folderFd, name) == 0
                   || (::unlinkat (folderFd, between.toRawUTF8(), 0), false));
    }
    else if (! replace)
        done = renameWithoutReplacing (folderFd, temporaryName.toRawUTF8(), name);
    else
        done = ::renameat (folderFd, temporaryName.toRawUTF8(), folderFd, name) == 0;

    if (done)
        return true;
    if (replace || errno != EEXIST)
        error = "cannot write " + target.getFullPathName()
                + ": the finished file could not be moved into place: " + juce::String (std::strerror (errno));
    return false;
}

bool PendingFile::publish (juce::String& error)
{
    if (! openedOk())
    {
        error = "cannot write " + target.getFullPathName() + ": a temporary file beside it could not be created";
        return false;
    }
    // Nothing there: put in place where nothing is, or fail if something came
    // meanwhile. Something there: replace it only if the plan allowed it.
    bool placed = false;
    for (int attempt = 0; attempt < 3 && ! placed; ++attempt)
    {
        struct stat there = {};
        error.clear();
        if (::fstatat (folderFd, targetName.toRawUTF8(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        {
            placed = putInPlace (false, error);
            if (! placed && error.isNotEmpty())
                return false;
            continue; // it appeared just now: look at it
        }
        const auto refusal = replacementRefusal (target, (std::uint64_t) there.st_dev, (std::uint64_t) there.st_ino);
        const auto sameAsAtStart =
            foundAtStart == std::make_pair ((std::uint64_t) there.st_dev, (std::uint64_t) there.st_ino);
        if (refusal ? refusal->isNotEmpty() : ! sameAsAtStart)
        {
            error = refusal ? *refusal
                            : "cannot write " + target.getFullPathName()
                                  + ": a file appeared there while it was being written";
            return false;
        }
        if (! putInPlace (true, error))
            return false;
        placed = true;
    }
    if (! placed)
    {
        error = "cannot write " + target.getFullPathName() + ": files kept appearing and going there meanwhile";
        return false;
    }
    published = true;
    removal.reset();
    return true;
}
} // namespace render
