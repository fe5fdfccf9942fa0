#ifndef LURKIT_TESTING_JSONLINES_HPP
#define LURKIT_TESTING_JSONLINES_HPP

// For the tests and the fuzz target of the JSON records: a line read back by a JSON parser
// that shares nothing with the writer.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace lurkit::test {

    struct JsonLine
    {
        nlohmann::json value;
        std::vector<std::string> keys;  ///< of the outermost object, as written, duplicates kept
    };

    // The keys of the outermost object, from the parser's events.
    class TopKeys : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        std::vector<std::string> keys;

        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, string_t const &) override { return true; }
        bool string(string_t &) override { return true; }
        bool binary(binary_t &) override { return true; }
        bool start_object(std::size_t) override { return ++depth_, true; }
        bool end_object() override { return --depth_, true; }
        bool start_array(std::size_t) override { return ++depth_, true; }
        bool end_array() override { return --depth_, true; }
        bool key(string_t & k) override
        {
            if (depth_ == 1)
                keys.push_back(k);
            return true;
        }
        bool parse_error(std::size_t, std::string const &,
                         nlohmann::detail::exception const &) override { return false; }

    private:
        int depth_ = 0;
    };

    // Throws nlohmann::json::exception unless text is one JSON value, whitespace around it.
    inline JsonLine parseJsonLine(std::string const & text)
    {
        JsonLine l;
        l.value = nlohmann::json::parse(text);
        TopKeys top;
        nlohmann::json::sax_parse(text, &top);
        l.keys = std::move(top.keys);
        return l;
    }

}

#endif
