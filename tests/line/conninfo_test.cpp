#include "conninfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(HoldsPassword, ReadsTheStringAsLibpqDoes) {
    struct Case {
        std::string conninfo;
        bool holds;
    };
    for (const Case& c : {
             Case{"host=db dbname=line user=kxb", false},
             Case{"host=db password=SeCrEt", true},
             Case{"host=127.0.0.1\tpassword=SeCrEt", true},
             Case{"host=db password = 'Se Cr\\'Et'", true},
             Case{"postgresql://kxb:SeCrEt@db/line", true},
             Case{"postgresql://kxb@db/line?pass%77ord=SeCrEt", true},
             Case{"postgres://kxb@db/line?sslmode=require&password=SeCrEt", true},
             Case{"postgresql://kxb@db/line", false},
             Case{"host=db passwordfile=/etc/kxb/pgpass", false},
             Case{"host=db application_name=password", false},
             // libpq cannot read these, but what it would take is there.
             Case{"postgresql://kxb:SeCrEt@[::1]x/line", true},
             Case{"host=db password=SeCrEt passwrd=x", true},
         }) {
        EXPECT_EQ(HoldsPassword(c.conninfo), c.holds) << c.conninfo;
    }
}

TEST(WithoutPassword, HidesEveryPasswordInAMessageThatQuotesTheString) {
    for (const std::string conninfo : {
             "postgresql://kxb:SeCrEt@[::1]x/line",
             "postgresql://kxb@db/line?pass%77ord=SeCrEt&x",
             "postgresql://kxb:Se%43rEt@db/line",
             "host=db\tpassword='SeCrEt' user=kxb",
         }) {
        const std::string said = "invalid URI: \"" + conninfo + "\"; password was SeCrEt, SeCrEt";
        const std::string hidden = WithoutPassword(said, conninfo);
        EXPECT_THAT(hidden, Not(HasSubstr("SeCrEt"))) << conninfo;
        EXPECT_THAT(hidden, Not(HasSubstr("Se%43rEt"))) << conninfo;
        EXPECT_THAT(hidden, HasSubstr("invalid URI: \"")) << conninfo;
        EXPECT_THAT(hidden, HasSubstr("********")) << conninfo;
    }
    // Nothing to hide: the message stays as it is.
    EXPECT_EQ(WithoutPassword("no such host \"db\"", "host=db user=kxb"), "no such host \"db\"");
}

TEST(HidePasswordsInArguments, OverwritesThePasswordsOfServerArgumentsOnly) {
    std::vector<std::string> given = {"kxb710",
                                      "write",
                                      "--operator",
                                      "password=mine",
                                      "--server",
                                      "postgresql://kxb:SeCrEt@db/line?password=Other",
                                      "--server=host=db password=SeCrEt2 user=kxb",
                                      "--server"};
    std::vector<char*> argv;
    for (std::string& argument : given) argv.push_back(argument.data());
    HidePasswordsInArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(given[3], "password=mine");  // not a connection string
    EXPECT_EQ(given[5], "postgresql://kxb:******@db/line?password=*****");
    EXPECT_EQ(given[6], "--server=host=db password=******* user=kxb");
    EXPECT_EQ(given[7], "--server");
}

}  // namespace
