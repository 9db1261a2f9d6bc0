// A real OBJ reader loads what the tool writes. Every file of a run over the
// sample packages and over meshes that stress the writer's rules must load
// without a warning (other than the absent material library: the files name
// materials but ship no .mtl) and give back the vertices and faces written.
#include "TestSupport.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <tiny_obj_loader.h>

#include <sstream>

namespace
{
// Warnings of the reader that only say the material library is missing.
bool OnlyMaterialWarnings(const std::string& Warnings)
{
	std::istringstream Lines(Warnings);
	std::string Line;
	while (std::getline(Lines, Line))
		if (!Line.empty() && Line.find("material") == std::string::npos
		    && Line.find("Material") == std::string::npos)
			return false;
	return true;
}

size_t CountLines(const std::string& Text, const std::string& Prefix)
{
	size_t Count = 0;
	std::istringstream Lines(Text);
	std::string Line;
	while (std::getline(Lines, Line))
		if (Line.compare(0, Prefix.size(), Prefix) == 0)
			Count++;
	return Count;
}

FMeshDesc Renamed(FMeshDesc Mesh, const TCHAR* Name)
{
	Mesh.Name = Name;
	return Mesh;
}

TEST(ObjReaders, LoadEveryFileTheToolWrites)
{
	const std::string Dir = MakeTempDir("consumer");
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty());

	// Sections that reach past the buffers and an index past the vertices:
	// the writer leaves those faces out.
	FPackageWriter Writer;
	FMeshDesc Broken = Renamed(MakeTwoSectionMesh(TEXT("Cube")), TEXT("Broken"));
	Broken.Sections(1).NumTriangles = 40;
	Broken.IndexBuffer.Indices(0) = 900;
	Writer.AddMesh(Broken);
	FMeshDesc NoUVs = Renamed(MakeCubeMesh(TEXT("Cube")), TEXT("NoUVs"));
	NoUVs.UVStreams.Empty();
	Writer.AddMesh(NoUVs);
	FMeshDesc FewUVs = Renamed(MakeWedgeMesh(TEXT("Wedge")), TEXT("FewUVs"));
	FewUVs.UVStreams(0).UVs.Remove(0, 2);
	Writer.AddMesh(FewUVs);
	const TCHAR ControlName[] = { 'T', 'a', 'b', '\t', 'N', 'l', '\n', 0 };
	FMeshDesc Odd = Renamed(MakeCubeMesh(TEXT("Cube")), ControlName);
	Writer.AddMesh(Odd);

	struct
	{
		const char* Package;
		FPackageImage Image;
		const char* Folder;
	} Packages[] = {
		{ "Sample.pkg", BuildSamplePackage(), "Sample" },
		{ "Legacy.pkg", BuildLegacySamplePackage(), "Legacy" },
		{ "Stress.pkg", Writer.Build(), "Stress" },
	};
	int Loaded = 0;
	for (const auto& P : Packages)
	{
		ASSERT_TRUE(P.Image.Save(*ToF(JoinPath(Dir, P.Package))));
		std::string Out;
		RunProgram(Exe, { JoinPath(Dir, P.Package) }, &Out);

		const std::string Folder = JoinPath(Dir, P.Folder);
		char16_t Name[1024];
		bool IsDir = false;
		PlatFind Find = PlatFindFirst(*ToF(JoinPath(Folder, "*.obj")), Name, 1024, &IsDir);
		ASSERT_NE(Find, nullptr) << P.Folder << "\n" << Out;
		do
		{
			const std::string Path = JoinPath(Folder, ToStd(Name));
			std::string Text;
			ASSERT_TRUE(ReadFileBytes(Path, Text));

			tinyobj::attrib_t Attributes;
			std::vector<tinyobj::shape_t> Shapes;
			std::vector<tinyobj::material_t> Materials;
			std::string Warnings, Errors;
			const bool Ok = tinyobj::LoadObj(&Attributes, &Shapes, &Materials, &Warnings, &Errors,
			                                 Path.c_str(), (Folder + "/").c_str(), true);
			EXPECT_TRUE(Ok) << Path << ": " << Errors;
			EXPECT_EQ(Errors, "") << Path;
			EXPECT_TRUE(OnlyMaterialWarnings(Warnings)) << Path << ": " << Warnings;

			EXPECT_EQ(Attributes.vertices.size(), 3 * CountLines(Text, "v "));
			EXPECT_EQ(Attributes.texcoords.size(), 2 * CountLines(Text, "vt "));
			size_t Faces = 0;
			for (const tinyobj::shape_t& Shape : Shapes)
			{
				Faces += Shape.mesh.num_face_vertices.size();
				for (const tinyobj::index_t& Index : Shape.mesh.indices)
				{
					EXPECT_GE(Index.vertex_index, 0) << Path;
					EXPECT_LT((size_t)Index.vertex_index, Attributes.vertices.size() / 3) << Path;
					if (Index.texcoord_index >= 0)
					{
						EXPECT_LT((size_t)Index.texcoord_index, Attributes.texcoords.size() / 2)
						    << Path;
					}
				}
			}
			EXPECT_EQ(Faces, CountLines(Text, "f ")) << Path;
			Loaded++;
		} while (PlatFindNext(Find, Name, 1024, &IsDir));
		PlatFindClose(Find);
	}
	EXPECT_EQ(Loaded, 4 + 1 + 4);
}
} // namespace
