/*
 * Carries datagrams and end marks from the receiving side into a file's buffer, and renders them
 * again where the file is written. Each piece starts with a pointer to its format, followed by
 * what that format gave; render() reads the pointer back and hands over the rest. The constructor
 * registers the format's callbacks with the file and so has to run before records are given.
 */
#include "Examples/Lurkit/records/RecordSink.hpp"

#include <cstring>
#include <ctime>
#include <string>

// The members are initialized in declaration order, so format_ must stay declared before tally_,
// which is made from it.
lurkit::RecordSink::RecordSink(std::unique_ptr<RecordFormat> format, OutputFile & file)
    : format_(std::move(format)), file_(file), tally_(file.tally(format_))
{
    file_.header(format_->header());
    file_.renderWith(&RecordSink::render, format_->givenBatch());
    // The format lives as long as the file (its tally keeps it): so may what the file calls.
    RecordFormat * const f = format_.get();
    // The callback holds the format and not this sink, so it does not depend on the sink still
    // existing.
    file_.wholeEnd([f](int fd, std::uint64_t size) { return f->wholeEnd(fd, size); },
                   f->boundary());
    OutputFile & to = file_;
    file_.beforeAppend([f, &to](int fd, std::uint64_t size) {
        std::string note = f->appendTo(fd, size);
        // Read after appendTo(), which may change the format and with it the header. If appendTo()
        // throws, the earlier header stays set.
        to.header(f->header());         // a file emptied later begins as the records go on
        return note;
    });
    file_.unwrittenMark([f](std::uint64_t n) { return f->unwrittenMark(n); });
}

void lurkit::RecordSink::datagram(Datagram const & d)
{
    RecordFormat const * const f = format_.get();
    Writers::Buffer & out = file_.buffer();
    out.put(&f, sizeof f);
    f->give(d, out);
    // Called once the pointer and the record are both in the buffer. Passing the tally counts the
    // record for this group; the marks below pass none.
    file_.recorded(tally_);
}

void lurkit::RecordSink::lastDrops(std::uint64_t n)
{
    if (n == 0 || !format_->marksDrops())
        return;
    // No datagram follows these drops to lend them a time, so the clock is read here.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    RecordFormat const * const f = format_.get();
    Writers::Buffer & out = file_.buffer();
    out.put(&f, sizeof f);
    f->giveLastDrops(n, now, out);
    file_.recorded();
}

void lurkit::RecordSink::unreadAtStop(std::uint64_t n)
{
    if (n == 0 || !format_->marksDrops())
        return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    RecordFormat const * const f = format_.get();
    Writers::Buffer & out = file_.buffer();
    out.put(&f, sizeof f);
    f->giveUnread(n, now, out);
    file_.recorded();
}

bool lurkit::RecordSink::wantsTimes() const
{
    return format_->wantsTimes();
}

bool lurkit::RecordSink::wantsSenders() const
{
    return format_->wantsSenders();
}

std::uint64_t lurkit::RecordSink::written() const
{
    return file_.written(tally_);
}

void lurkit::RecordSink::render(std::string_view given, std::ostream & out)
{
    RecordFormat const * f = nullptr;
    // Copied rather than cast, since the bytes in the buffer need not be aligned for a pointer.
    // given must hold at least the pointer's size.
    std::memcpy(&f, given.data(), sizeof f);
    given.remove_prefix(sizeof f);
    f->render(given, out);
}
