#ifndef LURKIT_FILES_WRITEBACK_HPP
#define LURKIT_FILES_WRITEBACK_HPP

// Keeps what a record file wrote from piling up in the page cache.
//
// A file written at line rate for minutes fills memory with dirty pages, and once the
// page cache has taken all the memory that was warm, every new page costs its first
// touch (zeroing a page the host has taken back): the writes slow down by half. So each
// record file starts the writeback of what it wrote in steps (sync_file_range
// SYNC_FILE_RANGE_WRITE, 8 MiB by default), and a distance behind its end (512 MiB)
// waits for those pages to be on the device and drops them from the cache
// (POSIX_FADV_DONTNEED): the cache stays small and its pages stay warm. No byte of the
// file changes; a reader of it (tail -f) reads the same bytes, from the device once
// they are dropped.
//
// The writer only does the arithmetic and hands the ranges over: one thread of the
// process, started at the first range, issues them on a descriptor of its own for each
// file (opened read-only through /proc/self/fd, so it holds no lock of the file's), and
// it alone ever waits on the device. What it has yet to do for a file is two ranges,
// merged as they come: nothing grows with the bytes written.
//
// Skipped: what is not a regular file (a pipe), what is standard output, a file on tmpfs
// or ramfs (its pages are its storage), a file that cannot be opened for reading, and
// every file when turned off (step 0).

#include <cstdint>
#include <memory>
#include <string>

namespace lurkit {

    class Writeback
    {
    public:
        struct Settings
        {
            std::uint64_t step = std::uint64_t(8) << 20;     ///< writeback starts each time this much more is written; 0: off
            std::uint64_t behind = std::uint64_t(512) << 20; ///< this far behind the end, pages are waited for and dropped
        };
        static std::uint64_t const minStep = 64 * 1024;            ///< the smallest step parse() takes
        static std::uint64_t const maxStep = std::uint64_t(1) << 30;   ///< the largest
        static std::uint64_t const maxBehind = std::uint64_t(1) << 40; ///< the largest distance

        // "STEP[,BEHIND]", sizes in bytes with an optional K, M or G (powers of 1024);
        // throws std::invalid_argument saying what is wrong.
        static Settings parse(std::string const & text);
        static void configure(Settings settings);   ///< for every file that begins after now
        static Settings settings();                 ///< what configure() set; the defaults before

        // A part [from, to) of a file; empty when from == to.
        struct Range
        {
            std::uint64_t from = 0;
            std::uint64_t to = 0;
            bool empty() const { return from >= to; }           ///< nothing to do
            bool operator==(Range const & o) const { return from == o.from && to == o.to; }
        };
        struct Steps
        {
            Range start;                ///< writeback to begin
            Range drop;                 ///< to wait for, then drop from the cache
        };

        // The ranges of one file as its end moves: whole steps, aligned on the step, each
        // started once and dropped once, the drop `behind` below the start.
        class Plan
        {
        public:
            explicit Plan(Settings settings);
            Steps advance(std::uint64_t end);   ///< the file ends at end now
            // A file begun afresh (another descriptor): it counts from the step its next
            // end is in, leaving what was there before alone.
            void restart();

        private:
            Settings settings_;
            bool fresh_ = true;
            std::uint64_t started_ = 0;  // writeback begun up to here
            std::uint64_t dropped_ = 0;  // dropped up to here
        };

        Writeback();
        ~Writeback();                   ///< the file's ranges not yet issued are forgotten
        Writeback(Writeback const &) = delete;
        Writeback & operator=(Writeback const &) = delete;

        // After a write to fd that succeeded, fd's offset being where it ended. A
        // descriptor other than the last one is a file begun afresh. Never blocks on the
        // device, never throws.
        void wrote(int fd) noexcept;
        bool active() const;            ///< whether the current descriptor's pages are written back

        struct Entry;                   // a file as the writeback thread knows it

    private:
        void begin(int fd) noexcept;

        Plan plan_;
        int fd_ = -1;
        std::uint64_t dev_ = 0;
        std::uint64_t ino_ = 0;
        std::shared_ptr<Entry> entry_;  // null: skipped
    };

}

#endif
