// Children of the symmetry relations can take their parent's shape, so none may end worse than
// its parent: on environments where the child's own search lost its way (a carbon with its
// neighbours in benzene, an aluminium site of a rhombohedral oxide, a cobalt site with mixed
// neighbours, a calcium site of a molecular crystal), every child starts again from its parent's
// fitted shape and no fit is flagged or given the failed delta.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string run_batch(const std::string& arguments) {
    const std::string command = std::string(KESTROVAN_BATCH) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    return out;
}

TEST(ParentStart, NoChildEndsWorseThanItsParent) {
    const std::string structures = std::string(KESTROVAN_FIXTURES) + "/structures/";
    const std::string common =
        " --set delta_max=1000 --set automatic_output=False --jobs 1 --quiet --json - ";
    for (const std::string& arguments :
         {structures + "benzene.xyz " + structures + "srycoo.cif " + structures + "rhomb_3478.cif",
          "--central Ca --ligand O " + structures + "Cod_2100513.cif"}) {
        SCOPED_TRACE(arguments);
        const std::string summary = run_batch(common + arguments);
        ASSERT_NE(summary.find("\"worse_than_parent\": 0"), std::string::npos) << summary;
        EXPECT_NE(summary.find("\"models\""), std::string::npos);
        EXPECT_EQ(summary.find("\"delta\": 100.0,"), std::string::npos);
    }
}

}  // namespace
