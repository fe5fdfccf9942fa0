#ifndef LURKIT_OUTPUTFILE_HPP
#define LURKIT_OUTPUTFILE_HPP

// A group's record file and the timer that pushes the files out shortly after a record.
//
// Records sit in a 64 KiB stream buffer and are written when it fills, or at the latest
// about 100 ms after the first record not yet written (one scheduler timer for all files).
// Every failure is a SystemException naming the file.

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace lurkit {

    // One group's output file, truncated at start. Failures name the file.
    class OutputFile
    {
    public:
        explicit OutputFile(std::string name);

        std::ostream & stream();        ///< where records go
        void flush();                   ///< writes out the buffer; throws on failure
        void close();                   ///< flushes and closes; throws on failure

    private:
        [[noreturn]] void fail() const;  // what() keeps the name; the exception may outlive us

        std::string name_;
        std::vector<char> buffer_;
        std::ofstream stream_;
    };

    // Pushes every file out shortly after the first record that is not in them yet.
    class FlushTimer
    {
    public:
        explicit FlushTimer(std::vector<OutputFile *> files);

        void recorded();                ///< a record was written to one of the files

    private:
        void expire();

        std::vector<OutputFile *> files_;
        bool pending_;
    };

}

#endif
