// Reading what `devsim play CLIP --sink framecrc` printed: the checking sink's lines (index, start,
// stop, size, Adler-32).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace play_output {

struct Pictures {
    std::vector<std::string> sums;
    std::vector<long long> starts;
};

// The picture lines; each must have a time and no preroll mark.
inline Pictures pictures_of(const std::vector<std::string>& lines)
{
    Pictures pictures;
    for (auto& line : lines) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');)
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() < 5 || !std::isdigit(static_cast<unsigned char>(fields[0][0])))
            continue;
        EXPECT_EQ(fields.size(), 5u) << "no preroll in a plain run: " << line;
        EXPECT_NE(fields[1], "*") << "every picture has its time: " << line;
        pictures.starts.push_back(fields[1] == "*" ? -1 : std::stoll(fields[1]));
        pictures.sums.push_back(fields[4]);
    }
    return pictures;
}

} // namespace play_output
