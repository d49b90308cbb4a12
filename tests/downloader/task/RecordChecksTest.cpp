/*
 * Checks FirstTakeOrder and CheckRecordsWritten against records held in a real segment header in a
 * temporary directory. Records builds the header and advances each record by its written amount.
 * The table gives, for each fill, the expected take order and completeness code: records lacking
 * any byte come first in index order, then the full ones in index order.
 */
#include "downloader/task/RecordChecks.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/ResultCodes.h"
#include "downloader/files/CFileSegmentHeader.h"
#include "support/TempDir.h"

namespace downloader {
namespace {

// Four records of 1000 bytes in a real header, written as far as given.
struct Records {
    testsupport::TempDir dir;
    HeaderPtr header;
    std::vector<SegmentPtr> records;

    explicit Records(const std::vector<int64_t>& written) {
        header = CFileSegmentHeader::New(dir.File("s"), 0);
        // ASSERT_ cannot be used in a constructor, so a failed Create is reported with EXPECT and
        // the constructor carries on.
        EXPECT_EQ(header->Create(true, 0, static_cast<int32_t>(written.size()),
                                 1000 * static_cast<int64_t>(written.size())),
                  0);
        records = header->GetSegments();
        for (size_t i = 0; i < written.size(); ++i) {
            if (written[i] > 0) {
                // A zero entry leaves its record unwritten; Advance starts at the record's own
                // start, so written[i] bytes fill it from the front.
                records[i]->Advance(records[i]->GetStart(), written[i]);
            }
        }
    }
};

struct OrderCase {
    std::vector<int64_t> written;
    std::vector<uint64_t> order;
    int32_t check;
};

class RecordChecksTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RecordChecksTest, OrderAndCompleteness) {
    const OrderCase& c = GetParam();
    Records r(c.written);
    EXPECT_EQ(FirstTakeOrder(r.records), c.order);
    EXPECT_EQ(CheckRecordsWritten(r.records), c.check);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordChecksTest,
                         ::testing::ValuesIn(std::vector<OrderCase>{
                             {{0, 0, 0, 0}, {0, 1, 2, 3}, common::kNotComplete},
                             // The records that lack bytes go first.
                             {{1000, 10, 1000, 0}, {1, 3, 0, 2}, common::kNotComplete},
                             // One byte short is a hole.
                             {{1000, 1000, 999, 1000}, {2, 0, 1, 3}, common::kNotComplete},
                             {{1000, 1000, 1000, 1000}, {0, 1, 2, 3}, common::kSuccess},
                         }));

// Neither an empty list nor a list holding only a null record counts as fully written.
TEST(RecordChecksEmptyTest, NoRecordsAreNotComplete) {
    EXPECT_EQ(CheckRecordsWritten({}), common::kNotComplete);
    EXPECT_EQ(CheckRecordsWritten({SegmentPtr()}), common::kNotComplete);
}

}  // namespace
}  // namespace downloader
