// The run's catalogue (index.html above the package folders, with -gallery)
// through the whole tool: where it goes, what it lists, its links to the
// cards and the pages' links back to it.
#include "TestSupport.h"
#include "PackageWriter.h"
#include "UnCatalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
bool Contains(const std::string& Text, const std::string& Part)
{
	return Text.find(Part) != std::string::npos;
}

std::string FileOf(const std::string& Path)
{
	std::string Bytes;
	ReadFileBytes(Path, Bytes);
	return Bytes;
}

// A game's folder: packages at two depths and a file that is no package.
std::string MakeGame()
{
	const std::string Dir = MakeTempDir("catalogue");
	EXPECT_TRUE(PlatCreateDirectory(*ToF(NativePath(Dir, "game"))));
	EXPECT_TRUE(PlatCreateDirectory(*ToF(NativePath(Dir, "game/Maps"))));
	EXPECT_TRUE(BuildSamplePackage().Save(*ToF(NativePath(Dir, "game/Maps/Rocks.pkg"))));
	EXPECT_TRUE(BuildSamplePackage().Save(*ToF(NativePath(Dir, "game/Props.pkg"))));
	EXPECT_TRUE(WriteFileBytes(NativePath(Dir, "game/Broken.pkg"), "not a package"));
	return Dir;
}

TEST(Catalogue, ListsEveryPackageAndLinksEveryCard)
{
	const std::string Dir = MakeGame();
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty());
	const std::string Out = NativePath(Dir, "out");
	std::string Console;
	const int Code = RunProgram(
	    Exe, { "-gallery", "-out=" + Out, NativePath(Dir, "game") + "/**/*.pkg" }, &Console);
	EXPECT_EQ(Code, 2) << Console; // Broken.pkg
	const std::string Page = FileOf(JoinPath(Out, "index.html"));
	ASSERT_FALSE(Page.empty()) << Console;
	EXPECT_FALSE(FileExists(JoinPath(Dir, "index.html"))); // not beside the executable
	EXPECT_TRUE(Contains(Page, "<span>3 packages, 8 meshes</span>"));
	// A row per package: its page, folder, meshes, OBJ files, warnings, outcome.
	EXPECT_TRUE(Contains(Page, "<tr><td><a href=\"Maps/Rocks/index.html\">"));
	EXPECT_TRUE(Contains(Page, "</a></td><td>Maps/Rocks</td><td class=\"n\">4</td><td "
	                           "class=\"n\">4</td><td class=\"n\">0</td><td>exported</td></tr>"));
	EXPECT_TRUE(Contains(Page, "<tr><td><a href=\"Props/index.html\">"));
	EXPECT_TRUE(Contains(Page, "Broken.pkg</td><td></td><td class=\"n\">0</td><td "
	                           "class=\"n\">0</td><td class=\"n\">1</td><td "
	                           "class=\"failed\">not a package: Invalid file: "));
	// The search's entries: every mesh, its picture, package and card.
	for (const char* Link : { "Maps/Rocks/index.html#Cube", "Maps/Rocks/index.html#Wedge",
	                          "Props/index.html#Cube", "Props/index.html#Plate" })
		EXPECT_TRUE(Contains(Page, "<li hidden><a href=\"" + std::string(Link)
		                               + "\"><img width=\"48\" height=\"48\" alt=\"\" "
		                                 "loading=\"lazy\" src=\"data:image/png;base64,"))
		    << Link;
	// The pages link back, from their depth, and their cards are the anchors.
	const std::string Rocks = FileOf(JoinPath(Out, "Maps/Rocks/index.html"));
	EXPECT_TRUE(Contains(Rocks, "<a href=\"../../index.html\">All packages</a>"));
	EXPECT_TRUE(Contains(Rocks, " id=\"Cube\""));
	EXPECT_TRUE(Contains(FileOf(JoinPath(Out, "Props/index.html")),
	                     "<a href=\"../index.html\">All packages</a>"));
	// Plain ASCII.
	for (const char C : Page)
		ASSERT_TRUE(C == '\n' || (C >= 0x20 && C < 0x7F)) << (int)(unsigned char)C;
}

// Without -gallery nothing changes: no catalogue, no link.
TEST(Catalogue, OnlyWithTheGallery)
{
	const std::string Dir = MakeGame();
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty());
	std::string Console;
	RunProgram(Exe, { NativePath(Dir, "game/Props.pkg") }, &Console);
	EXPECT_FALSE(FileExists(JoinPath(Dir, "index.html"))) << Console;
	EXPECT_TRUE(FileExists(JoinPath(Dir, "Props/Cube.obj"))) << Console;
	// One package with -gallery: the catalogue too, beside the executable.
	RunProgram(Exe, { NativePath(Dir, "game/Props.pkg"), "-gallery" }, &Console);
	EXPECT_TRUE(Contains(FileOf(JoinPath(Dir, "index.html")), "<span>1 package, 4 meshes</span>"))
	    << Console;
}

TEST(Catalogue, PagesFindItFromTheirDepth)
{
	const struct
	{
		const char* Folder;
		const char* Href;
	} Cases[] = {
		{ "Rocks", "../index.html" },          { "Maps/Rocks", "../../index.html" },
		{ "Maps\\Rocks", "../../index.html" }, { "Maps/Rocks/", "../../index.html" },
		{ "a/b/c", "../../../index.html" },
	};
	for (const auto& C : Cases)
		EXPECT_EQ(ToStd(FCatalogueOutput::HrefFrom(ToF(C.Folder))), C.Href) << C.Folder;
}
} // namespace
