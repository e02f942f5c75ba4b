/*
 * Answers the kernel's FUSE requests by doing the same operation on the backing folder. The
 * constructor mounts and starts the thread; Serve reads one request at a time and Handle runs it
 * to the end and writes the reply, so the tables need no lock. The kernel names files by node id,
 * which paths_ and nodes_ translate to and from backing paths, and NodeFor, Removed and Moved must
 * keep the two maps in step after each change. Open files travel as plain descriptors, open
 * folders as numbered listings.
 */
#include "testing/fuse_mirror/fuse_mirror.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

namespace testing_fuse {
namespace {

// The largest write the kernel sends; a request is at most that plus its
// headers.
constexpr uint32_t kMaxWrite = 128 * 1024;
constexpr size_t kBufferSize = kMaxWrite + 4096;

void FillAttr(const struct stat& st, fuse_attr* a) {
  memset(a, 0, sizeof(*a));
  a->ino = st.st_ino;
  a->size = static_cast<uint64_t>(st.st_size);
  a->blocks = static_cast<uint64_t>(st.st_blocks);
  a->atime = static_cast<uint64_t>(st.st_atim.tv_sec);
  a->mtime = static_cast<uint64_t>(st.st_mtim.tv_sec);
  a->ctime = static_cast<uint64_t>(st.st_ctim.tv_sec);
  a->atimensec = static_cast<uint32_t>(st.st_atim.tv_nsec);
  a->mtimensec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  a->ctimensec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
  a->mode = st.st_mode;
  a->nlink = static_cast<uint32_t>(st.st_nlink);
  a->uid = st.st_uid;
  a->gid = st.st_gid;
  a->rdev = static_cast<uint32_t>(st.st_rdev);
  a->blksize = static_cast<uint32_t>(st.st_blksize);
}

std::string Join(const std::string& folder, const char* name) { return folder + "/" + name; }

}  // namespace

FuseMirror::FuseMirror(const std::string& backing, const std::string& mountPoint, bool hardLinks)
    : backing_(backing), mountPoint_(mountPoint), hardLinks_(hardLinks) {
  // The root has a fixed id that the kernel uses without a lookup, so it must be in the maps
  // before serving starts.
  paths_[FUSE_ROOT_ID] = backing_;
  nodes_[backing_] = FUSE_ROOT_ID;
  fd_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("no /dev/fuse: ") + strerror(errno);
    return;
  }
  // rootmode is octal 40000, a directory. allow_other admits users other than the mounting one,
  // and default_permissions has the kernel check modes and owners, so Handle does no permission
  // checks.
  char options[160];
  snprintf(options, sizeof(options), "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other,default_permissions",
           fd_);
  if (mount("vkx_fuse_mirror", mountPoint_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options) != 0) {
    error_ = std::string("FUSE mount refused: ") + strerror(errno);
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

FuseMirror::~FuseMirror() {
  if (fd_ < 0) return;
  // Detached at once; the kernel then ends the connection, and the serving
  // thread's read fails.
  umount2(mountPoint_.c_str(), MNT_DETACH);
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

void FuseMirror::Serve() {
  std::vector<char> buf(kBufferSize);
  for (;;) {
    const ssize_t n = read(fd_, buf.data(), buf.size());
    // ENOENT here means that the request was withdrawn before it could be read, not that the
    // device is gone.
    if (n < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) continue;
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted (ENODEV) or broken
    Handle(buf.data(), static_cast<size_t>(n));
  }
}

// Empty for an id never given out and for one whose file was removed; LOOKUP, GETATTR and OPENDIR
// turn that into ENOENT.
std::string FuseMirror::PathOf(uint64_t node) const {
  const auto it = paths_.find(node);
  return it == paths_.end() ? std::string() : it->second;
}

// One id for each path, made on first use and counted up, so an id is not given to a second file
// after a removal.
uint64_t FuseMirror::NodeFor(const std::string& path) {
  const auto it = nodes_.find(path);
  if (it != nodes_.end()) return it->second;
  const uint64_t node = nextNode_++;
  nodes_[path] = node;
  paths_[node] = path;
  return node;
}

void FuseMirror::Removed(const std::string& path) {
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) return;
  // The id stays known with an empty path, so a late request for it cannot reach a new file of the
  // same name.
  paths_[it->second] = std::string();
  nodes_.erase(it);
}

// Called after a successful rename; ids stay with their files and take new paths. For /b/a to
// /b/c, /b/a/x becomes /b/c/x, while /b/ab is left alone because the character after the prefix is
// not a slash.
void FuseMirror::Moved(const std::string& from, const std::string& to) {
  Removed(to);
  // Collected first and inserted after the loop, since a new path put into the map during the walk
  // could be visited again.
  std::vector<std::pair<std::string, uint64_t>> moved;
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    const std::string& p = it->first;
    if (p == from || (p.size() > from.size() && p.compare(0, from.size(), from) == 0 && p[from.size()] == '/')) {
      moved.emplace_back(to + p.substr(from.size()), it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& m : moved) {
    nodes_[m.first] = m.second;
    paths_[m.second] = m.first;
  }
}

// Each case that is answered either fills reply or sets error to a negative errno; the end of the
// method sends one or the other.
void FuseMirror::Handle(const char* buf, size_t size) {
  fuse_in_header in;
  memcpy(&in, buf, sizeof(in));
  const char* arg = buf + sizeof(in);
  const size_t argSize = size - sizeof(in);
  std::string reply;
  int error = 0;
  auto put = [&reply](const void* data, size_t n) { reply.append(static_cast<const char*>(data), n); };
  // The entry of path, just made or looked up: its node and attributes,
  // never cached by the kernel (every use looks it up again).
  auto entry = [&](const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -errno;
    fuse_entry_out e;
    memset(&e, 0, sizeof(e));
    e.nodeid = NodeFor(path);
    FillAttr(st, &e.attr);
    put(&e, sizeof(e));
    return 0;
  };
  const std::string path = PathOf(in.nodeid);
  switch (in.opcode) {
    case FUSE_INIT: {
      fuse_init_in init;
      // An older kernel may send a shorter struct, so no more than what arrived is copied.
      memcpy(&init, arg, std::min(sizeof(init), argSize));
      fuse_init_out out;
      memset(&out, 0, sizeof(out));
      out.major = FUSE_KERNEL_VERSION;
      out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
      out.max_readahead = init.max_readahead;
      out.max_background = 16;
      out.congestion_threshold = 12;
      out.max_write = kMaxWrite;
      out.time_gran = 1;
      put(&out, sizeof(out));
      break;
    }
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
      return;  // no reply
    case FUSE_DESTROY:
      break;
    case FUSE_LOOKUP:
      error = path.empty() ? -ENOENT : entry(Join(path, arg));
      break;
    case FUSE_GETATTR:
    case FUSE_SETATTR: {
      struct stat st;
      if (in.opcode == FUSE_SETATTR) {
        fuse_setattr_in s;
        memcpy(&s, arg, std::min(sizeof(s), argSize));
        // Checked before the other changes, so a request that also sets size or owner is refused
        // with nothing done.
        if (s.valid & FATTR_MODE) {
          error = -EPERM;  // this file system keeps no modes of its own
          break;
        }
        if ((s.valid & FATTR_SIZE) && truncate(path.c_str(), static_cast<off_t>(s.size)) != 0) {
          error = -errno;
          break;
        }
        if ((s.valid & (FATTR_UID | FATTR_GID)) &&
            lchown(path.c_str(), (s.valid & FATTR_UID) ? s.uid : static_cast<uid_t>(-1),
                   (s.valid & FATTR_GID) ? s.gid : static_cast<gid_t>(-1)) != 0) {
          error = -errno;
          break;
        }
        if (s.valid & (FATTR_ATIME | FATTR_MTIME)) {
          // Both times start as left alone. The NOW flags are looked at last, because they come
          // together with the plain flags and must override the time sent.
          struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
          if (s.valid & FATTR_ATIME) times[0] = {static_cast<time_t>(s.atime), static_cast<long>(s.atimensec)};
          if (s.valid & FATTR_MTIME) times[1] = {static_cast<time_t>(s.mtime), static_cast<long>(s.mtimensec)};
          if (s.valid & FATTR_ATIME_NOW) times[0] = {0, UTIME_NOW};
          if (s.valid & FATTR_MTIME_NOW) times[1] = {0, UTIME_NOW};
          if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            error = -errno;
            break;
          }
        }
      }
      if (path.empty() || lstat(path.c_str(), &st) != 0) {
        error = path.empty() ? -ENOENT : -errno;
        break;
      }
      fuse_attr_out out;
      memset(&out, 0, sizeof(out));
      FillAttr(st, &out.attr);
      put(&out, sizeof(out));
      break;
    }
    case FUSE_READLINK: {
      char text[4096];
      const ssize_t n = readlink(path.c_str(), text, sizeof(text));
      if (n < 0) {
        error = -errno;
      } else {
        put(text, static_cast<size_t>(n));
      }
      break;
    }
    case FUSE_SYMLINK: {
      const char* name = arg;
      // The argument holds two strings end to end, the new name and then the link text: with the
      // name "ln" the text starts 3 bytes in.
      const char* text = name + strlen(name) + 1;
      const std::string made = Join(path, name);
      error = symlink(text, made.c_str()) == 0 ? entry(made) : -errno;
      break;
    }
    case FUSE_MKDIR: {
      fuse_mkdir_in m;
      memcpy(&m, arg, sizeof(m));
      const std::string made = Join(path, arg + sizeof(m));
      error = mkdir(made.c_str(), m.mode & 07777) == 0 ? entry(made) : -errno;
      break;
    }
    case FUSE_UNLINK:
    case FUSE_RMDIR: {
      const std::string gone = Join(path, arg);
      if ((in.opcode == FUSE_UNLINK ? unlink(gone.c_str()) : rmdir(gone.c_str())) != 0) {
        error = -errno;
      } else {
        // Only after success, or a file still present would lose its id.
        Removed(gone);
      }
      break;
    }
    case FUSE_RENAME: {
      fuse_rename_in r;
      memcpy(&r, arg, sizeof(r));
      const char* oldName = arg + sizeof(r);
      const char* newName = oldName + strlen(oldName) + 1;
      const std::string from = Join(path, oldName);
      // The request's node is the old parent; the new one comes in newdir and may be the same.
      const std::string to = Join(PathOf(r.newdir), newName);
      if (rename(from.c_str(), to.c_str()) != 0) {
        error = -errno;
      } else {
        Moved(from, to);
      }
      break;
    }
    case FUSE_LINK: {
      if (!hardLinks_) {
        error = -ENOSYS;
        break;
      }
      fuse_link_in l;
      memcpy(&l, arg, sizeof(l));
      const std::string made = Join(path, arg + sizeof(l));
      // The new name gets a node id of its own, because ids go by path and not by inode.
      error = link(PathOf(l.oldnodeid).c_str(), made.c_str()) == 0 ? entry(made) : -errno;
      break;
    }
    case FUSE_OPEN:
    case FUSE_CREATE: {
      std::string opened = path;
      int fd;
      if (in.opcode == FUSE_CREATE) {
        fuse_create_in c;
        memcpy(&c, arg, sizeof(c));
        opened = Join(path, arg + sizeof(c));
        fd = open(opened.c_str(), static_cast<int>(c.flags) | O_CLOEXEC, c.mode & 07777);
      } else {
        fuse_open_in o;
        memcpy(&o, arg, sizeof(o));
        // The node exists already, so flags that would create it or fail because it exists are
        // taken out.
        fd = open(opened.c_str(), (static_cast<int>(o.flags) & ~(O_CREAT | O_EXCL | O_NOCTTY)) | O_CLOEXEC);
      }
      if (fd < 0) {
        error = -errno;
        break;
      }
      // A create reply is the entry followed by the open result, so entry must run before out is
      // put. If it fails the descriptor is closed, as the kernel will send no release for it.
      if (in.opcode == FUSE_CREATE && (error = entry(opened)) != 0) {
        close(fd);
        break;
      }
      fuse_open_out out;
      memset(&out, 0, sizeof(out));
      // The descriptor itself is the handle: read, write and fsync get it back in fh, and RELEASE
      // closes it.
      out.fh = static_cast<uint64_t>(fd);
      put(&out, sizeof(out));
      break;
    }
    case FUSE_READ: {
      fuse_read_in r;
      memcpy(&r, arg, sizeof(r));
      std::string data(std::min<uint32_t>(r.size, kMaxWrite), '\0');
      const ssize_t n = pread(static_cast<int>(r.fh), &data[0], data.size(), static_cast<off_t>(r.offset));
      if (n < 0) {
        error = -errno;
      } else {
        put(data.data(), static_cast<size_t>(n));
      }
      break;
    }
    case FUSE_WRITE: {
      fuse_write_in w;
      memcpy(&w, arg, sizeof(w));
      // The data comes straight after the struct. A short write is reported by its count, not as
      // an error.
      const ssize_t n = pwrite(static_cast<int>(w.fh), arg + sizeof(w), w.size, static_cast<off_t>(w.offset));
      if (n < 0) {
        error = -errno;
        break;
      }
      fuse_write_out out;
      memset(&out, 0, sizeof(out));
      out.size = static_cast<uint32_t>(n);
      put(&out, sizeof(out));
      break;
    }
    case FUSE_RELEASE: {
      fuse_release_in r;
      memcpy(&r, arg, sizeof(r));
      close(static_cast<int>(r.fh));
      break;
    }
    case FUSE_FSYNC: {
      fuse_fsync_in f;
      memcpy(&f, arg, sizeof(f));
      if (fsync(static_cast<int>(f.fh)) != 0) error = -errno;
      break;
    }
    case FUSE_FLUSH:
    case FUSE_FSYNCDIR:
    case FUSE_ACCESS:  // the kernel checks the modes itself (default_permissions)
      break;
    case FUSE_OPENDIR: {
      DIR* d = path.empty() ? nullptr : opendir(path.c_str());
      if (d == nullptr) {
        error = path.empty() ? -ENOENT : -errno;
        break;
      }
      // The folder is read once, in full, so offsets into the listing keep their meaning while
      // files come and go between reads.
      std::vector<Listed> names;
      while (const dirent* e = readdir(d)) names.push_back({e->d_name, e->d_ino, e->d_type});
      closedir(d);
      fuse_open_out out;
      memset(&out, 0, sizeof(out));
      out.fh = nextListing_++;
      listings_[out.fh] = names;
      put(&out, sizeof(out));
      break;
    }
    case FUSE_READDIR: {
      fuse_read_in r;
      memcpy(&r, arg, sizeof(r));
      const std::vector<Listed>& names = listings_[r.fh];
      // The offset is the index of the next entry to send: entry 0 carries off 1, and the kernel
      // comes back with 1 to go on. An offset at the end gives an empty reply, which ends the
      // listing.
      for (size_t i = static_cast<size_t>(r.offset); i < names.size(); ++i) {
        const std::string& name = names[i].name;
        // Records are padded to 8 bytes: a name of 5 after the 24-byte head makes 29, rounded up
        // to 32.
        const size_t record = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
        if (reply.size() + record > r.size) break;
        std::string bytes(record, '\0');
        fuse_dirent* d = reinterpret_cast<fuse_dirent*>(&bytes[0]);
        d->ino = names[i].ino;
        d->off = i + 1;
        d->namelen = static_cast<uint32_t>(name.size());
        d->type = names[i].type;
        memcpy(&bytes[FUSE_NAME_OFFSET], name.data(), name.size());
        reply += bytes;
      }
      break;
    }
    case FUSE_RELEASEDIR: {
      fuse_release_in r;
      memcpy(&r, arg, sizeof(r));
      listings_.erase(r.fh);
      break;
    }
    case FUSE_STATFS: {
      struct statvfs v;
      if (statvfs(backing_.c_str(), &v) != 0) {
        error = -errno;
        break;
      }
      fuse_statfs_out out;
      memset(&out, 0, sizeof(out));
      out.st.blocks = v.f_blocks;
      out.st.bfree = v.f_bfree;
      out.st.bavail = v.f_bavail;
      out.st.files = v.f_files;
      out.st.ffree = v.f_ffree;
      out.st.bsize = static_cast<uint32_t>(v.f_bsize);
      out.st.namelen = static_cast<uint32_t>(v.f_namemax);
      out.st.frsize = static_cast<uint32_t>(v.f_frsize);
      put(&out, sizeof(out));
      break;
    }
    default:
      // Renames with flags, unnamed files, extended attributes and the
      // rest: not offered.
      error = -ENOSYS;
      break;
  }
  // An error goes out as the header alone. unique ties the answer to its request.
  fuse_out_header out;
  out.len = static_cast<uint32_t>(sizeof(out) + (error == 0 ? reply.size() : 0));
  out.error = error;
  out.unique = in.unique;
  // Header and data are joined because the kernel takes one write as one complete reply.
  std::string message(reinterpret_cast<const char*>(&out), sizeof(out));
  if (error == 0) message += reply;
  if (write(fd_, message.data(), message.size()) < 0) {
    // The request was interrupted or the mount is going: nothing to do.
  }
}

}  // namespace testing_fuse
