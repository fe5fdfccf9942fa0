#ifndef LURKIT_TESTING_RECORDSINKS_HPP
#define LURKIT_TESTING_RECORDSINKS_HPP

// A record sink of a format of the table, by its name, as a run makes it.

#include "Examples/Lurkit/records/RecordFormat.hpp"
#include "Examples/Lurkit/records/RecordSink.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace lurkit::test {

    inline FormatRow const * formatRow(std::string_view name)
    {
        for (FormatRow const & row : recordFormats())
            if (row.name == name)
                return &row;
        return nullptr;
    }

    // headed: on a file several groups share.
    inline std::unique_ptr<RecordSink> recordSink(std::string_view format, GroupConfig const & group,
                                                  Config const & config, OutputFile & file,
                                                  bool headed = false)
    {
        FormatRow const * row = formatRow(format);
        EXPECT_TRUE(row) << format;
        return std::make_unique<RecordSink>(row->make(FormatContext{ group, config, headed }), file);
    }

}

#endif
