#ifndef LURKIT_FILES_OUTPUTFILE_HPP
#define LURKIT_FILES_OUTPUTFILE_HPP

// A file the run writes (records, JSON lines, pcap frames), the set of all of them, and
// the timer that pushes them out shortly after a record.
//
// Every such file goes through the same phases, over the whole set before the next one
// begins (FileSet): check() looks at every path, open() opens and locks every file, then
// each is emptied, or with --append checked to begin as it should; only then are groups
// joined. No constructor does file I/O.
//
// A record file is a regular file, opened for appending (a truncation by someone else
// never leaves a hole) and locked with an exclusive flock for as long as it is written:
// a symbolic link, FIFO, directory or device at the path is refused, and so are a file
// with another name (a hard link) and a file that another monitor holds. Opening neither
// empties the file nor waits for anything.
//
// Records collect in a buffer of the file's own, and only whole records are written:
// once 64 KiB have gathered (24 KiB of records yet to be rendered, three to five times
// that once they are), or at the latest about 100 ms after the first record not
// yet written (one scheduler timer for all files). A short write goes on where the
// kernel stopped. A failed write cuts the file back to its last whole record where the
// system allows it, and nothing more is written to that file. Every failure is a
// SystemException naming the file.
//
// The writes leave the receiving thread (Writers). Once the files are prepared, FileSet
// starts the run's writer threads (none on one core: then the receiving thread writes, as
// above) and gives each file a lane of them:
// - the buffer is a Chunk; at 64 KiB (or by the timer) its whole records are handed off
//   as they stand, any record begun stays, and a fresh chunk, reused where a written one
//   is kept, takes the next records;
// - a file whose sink renders (renderWith(): every record format) is given each record
//   in a compact form of the sink's own, and at the format's batch (24 KiB for text)
//   the receiving thread renders small records itself (512 bytes given at most, on
//   average: handing them over costs more than rendering them) while its lane keeps up
//   and that took at most a tenth of its time over the last 50 ms; else it hands them
//   off as they are and the writers make its bytes;
// - a writer writes the lane's chunks in order, one writer a lane at a time: the header
//   when the file is empty, short writes continued, a failure cut back to the last whole
//   record; written() counts what it finished, per tally too (each record says whose);
// - memory in flight is bounded for the whole run: 8 MiB of chunks handed off, and
//   rendered ones 2 MiB, kept ones 2 MiB; beyond that the receiving thread
//   waits, so a slow disk shows as the kernel's drops, never as records dropped in here;
// - a failure comes back to the receiving thread as the same SystemException, from the
//   file's next recorded() or flush(), or at once from the loop (the writers' eventfd,
//   FileSet's callback): the run ends as when the receiving thread wrote;
// - reopen(), close() and FileSet::flush() first wait until the writers are done.

#include "Examples/Lurkit/files/Writers.hpp"
#include "Examples/Lurkit/files/Writeback.hpp"
#include "Scheduler/Scheduler.hpp"
#include "Socket/FileHandle.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <streambuf>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lurkit {

    class FlushTimer;

    // 0 when nothing or a regular file of one name is at path; else the error check() gives for it.
    int irregularPath(std::string const & path);

    // A new blocking descriptor, opened for appending and created when missing, on what
    // must be a regular file at path, and exclusively locked: SystemExceptions naming path
    // as check() describes them, or EWOULDBLOCK when another writer holds the lock.
    int openLockedFile(std::string const & path);

    class OutputFile
    {
    public:
        OutputFile(std::string path, FlushTimer & timer);   ///< names the file; opens nothing
        static std::string const standardOutput;    ///< the path that means the process's stdout
        ~OutputFile();                  ///< writes out the whole records, quietly, and closes

        // Touches nothing: an existing path that is not a regular file is refused (a link
        // ELOOP, a directory EISDIR, anything else ENXIO), and so is a file with more than
        // one name (EMLINK: a hard link); a missing one is fine.
        void check() const;
        void open();                    ///< opens (creating, not emptying) and locks the file
        void mayEmpty() const;          ///< throws what empty() would meet: an append-only file EPERM
        void empty();                   ///< cuts the open file to nothing
        // Appending: a file that is not empty must begin with header(), takes what
        // beforeAppend() sets, and a torn last record (a run killed mid-write) is cut off,
        // with a line on stderr saying so; a file whose records cannot be told whole is
        // refused. What is kept ends with the boundary byte, written when it does not
        // (text someone else wrote).
        void verify();
        // How verify() finds the whole records' end (a std::runtime_error from end: the
        // file is refused, what() says why), and the byte between records ('\0': none, the
        // records tell their own length).
        void wholeEnd(std::function<std::uint64_t(int, std::uint64_t)> end, char boundary = '\0');
        // What verify() does first to a file that is not empty, given its descriptor and
        // size: the records appended follow what the file holds. A line it returns is told
        // on stderr, naming the file; a std::runtime_error refuses the file.
        void beforeAppend(std::function<std::string(int, std::uint64_t)> follow);

        // Bytes every non-empty file of this kind begins with (a pcap file header): written
        // first whenever a write finds the file empty, after a truncation from outside too.
        void header(std::string bytes);
        void reopen();                  ///< writes out, then opens the path afresh and locks it

        // Whose a record is: a tally of the file, counted as its records are written. One
        // for each group that writes the file, so a file several share counts each apart.
        using Tally = std::uint32_t;
        static Tally const uncounted = ~Tally(0);  ///< a record no tally counts (a mark alone)
        // A new tally, counting nothing yet; keeps what its records need to render for as
        // long as the file lives (the writers may render them after their sink is gone).
        Tally tally(std::shared_ptr<void const> keep = nullptr);

        std::ostream & stream();        ///< where a record goes
        Writers::Buffer & buffer();     ///< the same, without a stream: reserve, write, commit
        void recorded(Tally owner = uncounted);    ///< the stream ends at a record's end now
        void eachRecord(bool now);      ///< each record written at once, not in batches
        // Records reach stream() in a form of their sink's own, which render turns into the
        // file's bytes when they are written: on a writer thread, off the receiving one.
        // Every sink of the file renders alike; set before writeVia(). batch: how much
        // given makes about a 64 KiB write, rendered.
        void renderWith(Writers::Render render, std::size_t batch = givenBatch);
        static std::size_t const givenBatch = 24 * 1024;    ///< text: rendered three to five times larger
        void flush();                   ///< writes out every whole record; throws on failure
        // Standard output through writers: what its reader did not take in time is dropped
        // (Writers' lane that drops), and mark(n) is written before the records after n
        // such records.
        void unwrittenMark(std::function<std::string(std::uint64_t)> mark);
        void close();                   ///< flushes and closes; throws on failure

        // A file that stops while the run goes (a failed write, or the reader of standard
        // output gone: a pipe closed, `| head`) takes nothing more; with stopped given, it
        // is a state the run is told of, once, instead of a failure thrown where it was
        // met. A gone reader is never thrown.
        void onStopped(std::function<void(OutputFile const &)> stopped);
        int error() const;              ///< the errno value that stopped the file, 0 while it goes
        bool readerGone() const;        ///< what stopped it was the reader of stdout gone

        std::string const & path() const;   ///< the name failures give
        std::uint64_t written() const;  ///< records the file has taken so far
        std::uint64_t written(Tally owner) const;  ///< those of owner's

        // From now on records go to the file through writers (which must outlive that
        // use), or, given null, from the caller's thread. What was handed off before is
        // written out first.
        void writeVia(Writers * writers);

    private:
        void writeOut(bool now);        // every whole record buffered; now: not to wait for more
    // Whether this thread renders the next chunk itself: its lane keeps up, and rendering
    // took less than its share of the time lately.
    bool rendersHere();
    static constexpr std::chrono::milliseconds renderWindow{ 50 };
    static constexpr int renderShare = 10;      // a tenth of the window at most
    // Records rendered here are small ones, given in this many bytes at most on average:
    // a large one costs far more to render than to hand over.
    static std::size_t const smallRecord = 512;
        // Writes n bytes, all whole records ending at ends: in whichever thread writes.
        // Returns 0 or the errno value that stopped the file.
        // owners: per record, its tally.
        int put(char const * data, std::size_t n, std::vector<std::size_t> const & ends,
                std::vector<Tally> const & owners);
        // Standard output's, through a lane that drops: EAGAIN when it takes nothing now.
        int putOut(Writers::Chunk const & c);
        // Records [from, to) of owners are written: counted, for their tallies too.
        void count(std::vector<Tally> const & owners, std::size_t from, std::size_t to);
        int writeHeader();              // header() if the file is empty; 0 or errno
        void writeHeaderIfEmpty();
        bool verifyHeader();            // a file that is not empty begins with header(); false: emptied
        void endOnBoundary(std::uint64_t size);  // the file of size bytes ends with boundary_
        void cutBack(std::size_t written, std::size_t whole);
        void raise();                   // a failure a writer met, thrown here, once
        void drainOut();                // everything whole written, the writers done with it
        // The file stops: a state, told to onStopped()'s callback, else fail(err) (not
        // for a reader gone).
        void failNow(int err);
        [[noreturn]] void fail(int err) const;   // what() keeps the path

        std::string path_;
        FlushTimer & timer_;
        vorn::FileBody file_;
        Writers::Buffer buffer_;
        std::ostream stream_;
        std::vector<std::size_t> ends_; // where each buffered record ends
        std::vector<Tally> owners_;     // whose each buffered record is
        std::deque<std::atomic<std::uint64_t>> tallies_;   // records written, per tally
        std::vector<std::shared_ptr<void const>> kept_;     // what the tallies' records render with
        std::size_t renderBatch_ = givenBatch;
        Writers::Render render_ = nullptr;
        Writers::ChunkPtr rendered_;    // written from the caller's thread: the records rendered
    std::chrono::steady_clock::time_point renderWindow_;   // when the window began
    std::chrono::steady_clock::duration renderSpent_{};    // spent rendering here in it
        std::string header_;
        std::function<std::uint64_t(int, std::uint64_t)> wholeEnd_;
        std::function<std::string(int, std::uint64_t)> beforeAppend_;
        char boundary_ = '\0';
        std::atomic<std::uint64_t> written_{ 0 };
        Writers * writers_ = nullptr;
        Writers::Lane * lane_ = nullptr;
        bool failed_;
        bool stdout_;                   // not ours to check, lock, empty or reopen
        bool eachRecord_ = false;
        int error_ = 0;
        bool readerGone_ = false;
        std::function<void(OutputFile const &)> onStopped_;
        Writeback writeback_;           // what was written leaves the page cache
        bool regularOut_ = false;       // standard output is a regular file: it never waits
        bool pipeOut_ = false;          // standard output is a pipe: whole records as they fit
        std::function<std::string(std::uint64_t)> unwrittenMark_;
        std::string mark_;              // the writer's: the mark before the chunk being written
        std::size_t markDone_ = 0;      // how much of mark_ went
        std::size_t outDone_ = 0;       // how much of the chunk went
        std::size_t outCounted_ = 0;    // its records counted so far
    };

    // Every file of a run, one per path, taken through the phases together.
    class FileSet
    {
    public:
        explicit FileSet(FlushTimer & timer);
        ~FileSet();                     ///< everything whole written out, quietly
        FileSet(FileSet const &) = delete;
        FileSet & operator=(FileSet const &) = delete;

        OutputFile & file(std::string const & path);   ///< the run's file at path, named now, opened later
        bool has(std::string const & path) const;      ///< whether some output writes path

        void check() const;             ///< every path looked at
        void open();                    ///< every file opened and locked
        // Every file emptied, or verified when appending; then the writer threads start.
        void prepare(bool append);
        void flush();                   ///< every file written out, writers done; throws on the first failure
        void reopen();                  ///< every file written out and opened afresh
        void close();                   ///< every file written out and closed
        // After a failure, before the counts are told: every other file's whole records
        // written out, quietly, waiting limit at most for the writers.
        void settle(std::chrono::milliseconds limit);
        unsigned writerThreads() const; ///< how many threads write the files (0: the receiving one)
        void onStopped(std::function<void(OutputFile const &)> stopped);  ///< OutputFile::onStopped() of each

    private:
        FlushTimer & timer_;
        std::vector<std::unique_ptr<OutputFile>> files_;
        std::unique_ptr<Writers> writers_;
    };

    // Pushes every file out shortly after the first record that is not in them yet.
    class FlushTimer
    {
    public:
        // Its flushes run on loop.
        explicit FlushTimer(vorn::Scheduler & loop = vorn::Scheduler::instance());

        void add(OutputFile * f);       ///< f is flushed with the others from now on
        void remove(OutputFile * f);    ///< no more
        void recorded();                ///< a record was written to one of the files

    private:
        void expire();

        vorn::Scheduler & loop_;
        std::vector<OutputFile *> files_;
        // The pending flush; cancelled with the timer also when not pending, since a
        // flush that threw is queued again by the loop under its id.
        vorn::Scheduler::Timer timer_;
        bool pending_ = false;
    };

}

#endif
