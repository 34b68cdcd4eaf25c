/*
 * Unit tests for the two entity records: SubmitProof's text must carry every member in the node's
 * order, keep full-range integers and survive invalid UTF-8, while MiningInfo's IsSame must look
 * only at challenge bytes and scan iterations.
 */
#include <gtest/gtest.h>

#include <string>

#include "miner/entity/mining_info.h"
#include "miner/entity/submit.h"

namespace kestrane::entity {
namespace {

// Each member gets its own value, so a missing, misplaced or renamed key fails the single string
// comparison.
TEST(SubmitProofTest, WritesEveryMemberInOrder) {
  SubmitProof p;
  p.QualityString = "aa";
  p.PlotSize = 32;
  p.PlotId = "bb";
  p.PoolPublicKey = "cc";
  p.FarmerPublicKey = "dd";
  p.FarmerPrivateKey = "EE";
  p.SecurityKey = "ff";
  p.ResponseNumber = -1;
  p.ProofXs = "01";
  p.Challenge = "02";
  // The largest uint64 and uint32 values and negative signed ones show that no member is narrowed
  // or wrapped in the text.
  p.RequiredIters = 18446744073709551615ull;
  p.Height = 4294967295u;
  p.ScanIterations = -7;
  EXPECT_EQ(p.ToString(),
            R"({"quality_string":"aa","plot_size":32,"plot_id":"bb","pool_public_key":"cc",)"
            R"("farmer_public_key":"dd","farmer_private_key":"EE","security_key":"ff",)"
            R"("response_number":-1,"proof_xs":"01","challenge":"02","sp_hash":"",)"
            R"("required_iters":18446744073709551615,"height":4294967295,"scan_iterations":-7})");
}

TEST(SubmitProofTest, InvalidUtf8IsReplacedNotThrown) {
  SubmitProof p;
  // Bytes 0xff and 0xfe are not valid UTF-8; under the replace handler each becomes U+FFFD,
  // written as EF BF BD.
  p.FarmerPrivateKey = std::string("k\xff\xfe", 3);
  std::string text;
  ASSERT_NO_THROW(text = p.ToString());
  EXPECT_NE(text.find("\"farmer_private_key\":\"k\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos);
}

TEST(MiningInfoTest, IsSameComparesChallengeAndScanIterations) {
  MiningInfo a, b;
  a.Challenge[0] = 1;
  b.Challenge[0] = 1;
  a.ScanIterations = b.ScanIterations = 3;
  a.Height = 9;  // other fields do not count
  EXPECT_TRUE(a.IsSame(b));
  b.ScanIterations = 4;
  EXPECT_FALSE(a.IsSame(b));
  b.ScanIterations = 3;
  // Index 31 is the last challenge byte, so the whole array counts, not a prefix.
  b.Challenge[31] = 1;
  EXPECT_FALSE(a.IsSame(b));
  EXPECT_EQ(a.BestQuality.load(), 0x7FFFFFFFFFFFFFFFull);
}

}  // namespace
}  // namespace kestrane::entity
