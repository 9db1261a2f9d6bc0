// The yardsticks of the whole-process benchmark (scripts/bench.sh), and the
// child runner that measures the tool itself. Each mode prints one line of
// figures:
//
//   Baselines read <package>           seconds bytes
//       the package's bytes with plain read calls into one reused 1 MB buffer
//   Baselines readall <package>        seconds bytes
//       the same into one fresh buffer of the file's size, so that the bytes
//       are all held afterwards, as a loader holds what it reads
//   Baselines load <package>           seconds bytes destroy-seconds
//       the package loaded through FLinkerLoad, nothing exported; then the
//       loader destroyed, timed on its own
//   Baselines printf <package> <dir>   seconds bytes
//       every mesh's OBJ text (the same lines and numbers the exporter writes)
//       made with snprintf into one preallocated buffer and written to
//       <dir>/<mesh>.obj with plain write calls; loading is not timed
//   Baselines tochars <package> <dir> [threads]   seconds bytes threads
//       the same lines made with std::to_chars, the meshes handed out in turn
//       to threads (default: every hardware thread), each formatting into
//       its own buffer and writing its own files; the machine's floor for
//       the export's work spread over all its threads
//   Baselines tocharsall <dir> <threads> <package>...   seconds bytes threads
//       the same writer over several packages, as one run writes them: the
//       packages loaded first, untimed; then timed, a folder made below <dir>
//       for each package (named after its file) and all their meshes handed
//       out largest first to <threads> threads (0: every hardware thread)
//   Baselines iofloor <srcdir> <dstdir> [threads]   seconds bytes files threads
//       the machine's floor for writing a run's output: every file below
//       <srcdir> (the OBJ files of an earlier run, so the very bytes the tool
//       writes) read into memory first, untimed; then timed, the same tree of
//       folders made below <dstdir> and every file created, written in
//       pieces of 1 MB and closed, the files handed out largest first to
//       threads (default: every hardware thread)
//   Baselines readeach <threads> <package>...   seconds bytes threads
//       the packages' bytes read in pieces of 4 MB handed out in turn to
//       <threads> threads (0: every hardware thread), each reading into its
//       own 1 MB buffer: from a cold cache, the floor of the run's reading
//   Baselines run <exe> [args...]      seconds peak-kilobytes exit-code user system
//       the program run as a child: wall time, its peak resident memory, its
//       exit code and the processor time it spent in user and system mode
#include "BenchSupport.h"
#include "UnLinker.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <thread>
#include <vector>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

namespace
{
double Now()
{
	timespec T;
	clock_gettime(CLOCK_MONOTONIC, &T);
	return (double)T.tv_sec + (double)T.tv_nsec * 1e-9;
}

[[noreturn]] void Fail(const char* What, const char* Path)
{
	fprintf(stderr, "Baselines: %s %s: %s\n", What, Path, strerror(errno));
	exit(1);
}

int Read(const char* Path)
{
	const double Start = Now();
	const int File = open(Path, O_RDONLY);
	if (File < 0)
		Fail("cannot open", Path);
	static char Buffer[1 << 20];
	long long Total = 0;
	for (;;)
	{
		const ssize_t Got = read(File, Buffer, sizeof(Buffer));
		if (Got < 0)
			Fail("cannot read", Path);
		if (Got == 0)
			break;
		Total += Got;
	}
	close(File);
	printf("%.6f %lld\n", Now() - Start, Total);
	return 0;
}

int ReadAll(const char* Path)
{
	const double Start = Now();
	const int File = open(Path, O_RDONLY);
	struct stat Info;
	if (File < 0 || fstat(File, &Info) != 0)
		Fail("cannot open", Path);
	char* Buffer = (char*)malloc((size_t)Info.st_size + 1);
	if (!Buffer)
		Fail("out of memory for", Path);
	long long Total = 0;
	while (Total < (long long)Info.st_size)
	{
		const ssize_t Got = read(File, Buffer + Total, (size_t)(Info.st_size - Total));
		if (Got <= 0)
			Fail("cannot read", Path);
		Total += Got;
	}
	close(File);
	const double Seconds = Now() - Start;
	free(Buffer);
	printf("%.6f %lld\n", Seconds, Total);
	return 0;
}

int Load(const char* Path)
{
	BenchSupport::InitRuntime();
	const FString Name = BenchSupport::ToText(Path);
	const double Start = Now();
	FLinkerLoad* Linker = new FLinkerLoad(*Name);
	const double Loaded = Now();
	const INT Size = Linker->TotalSize();
	const UBOOL Failed = Linker->LoadFailed;
	delete Linker;
	printf("%.6f %d %.6f\n", Loaded - Start, Size, Now() - Loaded);
	return Failed ? 2 : 0;
}

std::string NarrowText(const TCHAR* Text)
{
	std::string Result;
	for (; *Text; Text++)
		Result += *Text < 256 ? (char)*Text : (char)0x7F;
	return Result;
}

// Room for the longest text the lines can take: a float prints in at most 47
// characters in fixed notation, a 16-bit index plus one in 5.
long long TextBound(const FStaticMesh& Mesh)
{
	const long long NumUVs = Mesh.UVStreams.Num() ? Mesh.UVStreams(0).UVs.Num() : 0;
	long long Faces = 0;
	for (const FMeshSection& Section : Mesh.Sections)
		Faces += Section.NumTriangles;
	return 256 + 160 * (long long)Mesh.VertexStream.Vertices.Num() + 110 * NumUVs + 48 * Faces
	       + 320 * (long long)Mesh.Sections.Num();
}

// The exporter's lines for the meshes it writes whole (all of a benchmark
// package's), with the C library's formatting.
size_t FormatMesh(const FStaticMesh& Mesh, char* Out, size_t Room)
{
	char* p = Out;
	char* const End = Out + Room;
	auto Put = [&](int Count)
	{
		if (Count < 0 || p + Count >= End)
		{
			fprintf(stderr, "Baselines: text bound too small\n");
			exit(1);
		}
		p += Count;
	};
	const INT NumVerts = Mesh.VertexStream.Vertices.Num();
	const INT NumIndices = Mesh.IndexBuffer.Indices.Num();
	Put(snprintf(p, End - p, "# Generated by Halvek's StaticMesh exporter!\r\n\r\n"));
	for (const FMeshVertex& V : Mesh.VertexStream.Vertices)
		Put(snprintf(p, End - p, "v %f %f %f\r\n", (double)V.Position.X, (double)V.Position.Z,
		             (double)V.Position.Y));
	Put(snprintf(p, End - p, "# %i verts\r\n\r\n", NumVerts));
	if (Mesh.UVStreams.Num())
	{
		for (const FMeshUV& UV : Mesh.UVStreams(0).UVs)
		{
			const float FlippedV = 1.0f - UV.V;
			Put(snprintf(p, End - p, "vt %f %f\r\n", (double)UV.U, (double)FlippedV));
		}
		Put(snprintf(p, End - p, "# %i UV maps\r\n\r\n", Mesh.UVStreams(0).UVs.Num()));
	}
	Put(snprintf(p, End - p, "vn 0.0 1.0 0.0\r\n# 1 normal maps\r\n\r\n"));
	const bool FacesHaveUVs = Mesh.UVStreams.Num() && Mesh.UVStreams(0).UVs.Num() >= NumVerts;
	const _WORD* Indices = Mesh.IndexBuffer.Indices.GetTypedData();
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		const FSerObjectBase* Material =
		    i < Mesh.Materials.Num() ? Mesh.Materials(i).Material : nullptr;
		Put(snprintf(p, End - p, "g Group%i\r\nusemtl %s\r\n", i,
		             Material ? NarrowText(*Material->Name).c_str() : "None"));
		const FMeshSection& Section = Mesh.Sections(i);
		for (INT t = 0; t < Section.NumTriangles; t++)
		{
			const INT First = Section.FirstIndex + 3 * t;
			if (First + 2 >= NumIndices)
				break;
			const int a = Indices[First] + 1, b = Indices[First + 1] + 1,
			          c = Indices[First + 2] + 1;
			if (FacesHaveUVs)
				Put(snprintf(p, End - p, "f %i/%i/1 %i/%i/1 %i/%i/1\r\n", a, a, b, b, c, c));
			else
				Put(snprintf(p, End - p, "f %i//1 %i//1 %i//1\r\n", a, b, c));
		}
	}
	Put(snprintf(p, End - p, "# %i polygons\r\n\r\n", NumIndices / 3));
	return (size_t)(p - Out);
}

int Printf(const char* Path, const char* Dir)
{
	BenchSupport::InitRuntime();
	const FString Name = BenchSupport::ToText(Path);
	FLinkerLoad Linker(*Name);
	long long Room = 0;
	for (const FExportEntry& Export : Linker.ExportTable)
		if (FStaticMesh* Mesh = dynamic_cast<FStaticMesh*>(Export.Object))
			Room = TextBound(*Mesh) > Room ? TextBound(*Mesh) : Room;
	// Touched once beforehand, so that no page of it is first met while timed.
	char* Buffer = (char*)malloc((size_t)Room + 1);
	if (!Buffer)
		Fail("out of memory for", Path);
	memset(Buffer, 0, (size_t)Room + 1);

	const double Start = Now();
	long long Total = 0;
	for (const FExportEntry& Export : Linker.ExportTable)
	{
		const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Export.Object);
		if (!Mesh || !Mesh->VertexStream.Vertices.Num() || !Mesh->IndexBuffer.Indices.Num())
			continue;
		const size_t Length = FormatMesh(*Mesh, Buffer, (size_t)Room + 1);
		const std::string FileName = std::string(Dir) + "/" + NarrowText(*Mesh->Name) + ".obj";
		const int File = open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (File < 0)
			Fail("cannot create", FileName.c_str());
		for (size_t Done = 0; Done < Length;)
		{
			const ssize_t Wrote = write(File, Buffer + Done, Length - Done);
			if (Wrote <= 0)
				Fail("cannot write", FileName.c_str());
			Done += (size_t)Wrote;
		}
		close(File);
		Total += (long long)Length;
	}
	printf("%.6f %lld\n", Now() - Start, Total);
	free(Buffer);
	return 0;
}

// FormatMesh's lines with std::to_chars; Group holds each section's
// material name, looked up before the threads start.
size_t FormatMeshToChars(const FStaticMesh& Mesh, const std::vector<std::string>& Group, char* Out)
{
	char* p = Out;
	auto Text = [&](const char* T, size_t Len)
	{
		memcpy(p, T, Len);
		p += Len;
	};
	auto Int = [&](long long V) { p = std::to_chars(p, p + 24, V).ptr; };
	auto Fixed = [&](float V)
	{ p = std::to_chars(p, p + 64, (double)V, std::chars_format::fixed, 6).ptr; };
#define TEXT_OF(T) Text(T, sizeof(T) - 1)
	const INT NumVerts = Mesh.VertexStream.Vertices.Num();
	const INT NumIndices = Mesh.IndexBuffer.Indices.Num();
	TEXT_OF("# Generated by Halvek's StaticMesh exporter!\r\n\r\n");
	for (const FMeshVertex& V : Mesh.VertexStream.Vertices)
	{
		TEXT_OF("v ");
		Fixed(V.Position.X);
		*p++ = ' ';
		Fixed(V.Position.Z);
		*p++ = ' ';
		Fixed(V.Position.Y);
		TEXT_OF("\r\n");
	}
	TEXT_OF("# ");
	Int(NumVerts);
	TEXT_OF(" verts\r\n\r\n");
	if (Mesh.UVStreams.Num())
	{
		for (const FMeshUV& UV : Mesh.UVStreams(0).UVs)
		{
			TEXT_OF("vt ");
			Fixed(UV.U);
			*p++ = ' ';
			Fixed(1.0f - UV.V);
			TEXT_OF("\r\n");
		}
		TEXT_OF("# ");
		Int(Mesh.UVStreams(0).UVs.Num());
		TEXT_OF(" UV maps\r\n\r\n");
	}
	TEXT_OF("vn 0.0 1.0 0.0\r\n# 1 normal maps\r\n\r\n");
	const bool FacesHaveUVs = Mesh.UVStreams.Num() && Mesh.UVStreams(0).UVs.Num() >= NumVerts;
	const _WORD* Indices = Mesh.IndexBuffer.Indices.GetTypedData();
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		TEXT_OF("g Group");
		Int(i);
		TEXT_OF("\r\nusemtl ");
		Text(Group[(size_t)i].data(), Group[(size_t)i].size());
		TEXT_OF("\r\n");
		const FMeshSection& Section = Mesh.Sections(i);
		for (INT t = 0; t < Section.NumTriangles; t++)
		{
			const INT First = Section.FirstIndex + 3 * t;
			if (First + 2 >= NumIndices)
				break;
			*p++ = 'f';
			for (INT k = 0; k < 3; k++)
			{
				const int Corner = Indices[First + k] + 1;
				*p++ = ' ';
				Int(Corner);
				*p++ = '/';
				if (FacesHaveUVs)
					Int(Corner);
				TEXT_OF("/1");
			}
			TEXT_OF("\r\n");
		}
	}
	TEXT_OF("# ");
	Int(NumIndices / 3);
	TEXT_OF(" polygons\r\n\r\n");
#undef TEXT_OF
	return (size_t)(p - Out);
}

// One mesh of the to_chars writer: everything the runtime owns is looked up
// before the threads start.
struct FToCharsWork
{
	const FStaticMesh* Mesh;
	std::string File;
	std::vector<std::string> Group;
	long long Bound;
};

void AddToCharsWork(const FLinkerLoad& Linker, const std::string& Dir,
                    std::vector<FToCharsWork>& Work)
{
	for (const FExportEntry& Export : Linker.ExportTable)
	{
		const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Export.Object);
		if (!Mesh || !Mesh->VertexStream.Vertices.Num() || !Mesh->IndexBuffer.Indices.Num())
			continue;
		FToCharsWork W{ Mesh, Dir + "/" + NarrowText(*Mesh->Name) + ".obj", {}, TextBound(*Mesh) };
		for (INT i = 0; i < Mesh->Sections.Num(); i++)
		{
			const FSerObjectBase* Material =
			    i < Mesh->Materials.Num() ? Mesh->Materials(i).Material : nullptr;
			W.Group.push_back(Material ? NarrowText(*Material->Name) : "None");
		}
		Work.push_back(std::move(W));
	}
}

// Formats and writes every mesh of Work on Threads threads (0: every hardware
// thread), after making Folders; prints the figures of the timed span.
int WriteToChars(const std::vector<FToCharsWork>& Work, const std::vector<std::string>& Folders,
                 unsigned Threads, const char* What)
{
	long long Room = 0;
	for (const FToCharsWork& W : Work)
		Room = W.Bound > Room ? W.Bound : Room;
	if (Threads == 0)
		Threads = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
	std::vector<char*> Buffers(Threads);
	for (char*& Buffer : Buffers)
	{
		Buffer = (char*)malloc((size_t)Room + 1);
		if (!Buffer)
			Fail("out of memory for", What);
		memset(Buffer, 0, (size_t)Room + 1);
	}
	std::atomic<size_t> Next{ 0 };
	std::atomic<long long> Total{ 0 };
	const double Start = Now();
	for (const std::string& Folder : Folders)
		if (mkdir(Folder.c_str(), 0755) != 0 && errno != EEXIST)
			Fail("cannot create", Folder.c_str());
	std::vector<std::thread> Pool;
	for (unsigned t = 0; t < Threads; t++)
		Pool.emplace_back(
		    [&, t]
		    {
			    for (size_t k; (k = Next.fetch_add(1)) < Work.size();)
			    {
				    const size_t Length =
				        FormatMeshToChars(*Work[k].Mesh, Work[k].Group, Buffers[t]);
				    const int File = open(Work[k].File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
				    if (File < 0)
					    Fail("cannot create", Work[k].File.c_str());
				    for (size_t Done = 0; Done < Length;)
				    {
					    const ssize_t Wrote = write(File, Buffers[t] + Done, Length - Done);
					    if (Wrote <= 0)
						    Fail("cannot write", Work[k].File.c_str());
					    Done += (size_t)Wrote;
				    }
				    close(File);
				    Total += (long long)Length;
			    }
		    });
	for (std::thread& Thread : Pool)
		Thread.join();
	printf("%.6f %lld %u\n", Now() - Start, Total.load(), Threads);
	for (char* Buffer : Buffers)
		free(Buffer);
	return 0;
}

int ToChars(const char* Path, const char* Dir, unsigned Threads)
{
	BenchSupport::InitRuntime();
	const FString Name = BenchSupport::ToText(Path);
	FLinkerLoad Linker(*Name);
	std::vector<FToCharsWork> Work;
	AddToCharsWork(Linker, Dir, Work);
	return WriteToChars(Work, {}, Threads, Path);
}

// The to_chars writer over several packages at once, as a run over them
// writes them: each package's meshes into a folder of its own below Dir,
// named after the package's file, the folders made in the timed span. The
// meshes of all packages are handed out largest first, the best spread there
// is; the packages are all loaded before, untimed.
int ToCharsAll(const char* Dir, unsigned Threads, char** Paths, int NumPaths)
{
	BenchSupport::InitRuntime();
	std::vector<FLinkerLoad*> Linkers;
	std::vector<FToCharsWork> Work;
	std::vector<std::string> Folders;
	for (int i = 0; i < NumPaths; i++)
	{
		const FString Name = BenchSupport::ToText(Paths[i]);
		Linkers.push_back(new FLinkerLoad(*Name));
		std::string Stem = std::filesystem::path(Paths[i]).stem().string();
		Folders.push_back(std::string(Dir) + "/" + Stem);
		AddToCharsWork(*Linkers.back(), Folders.back(), Work);
	}
	std::stable_sort(Work.begin(), Work.end(),
	                 [](const FToCharsWork& A, const FToCharsWork& B)
	                 { return A.Bound > B.Bound; });
	const int Result = WriteToChars(Work, Folders, Threads, Dir);
	for (FLinkerLoad* Linker : Linkers)
		delete Linker;
	return Result;
}

// The floor writes in pieces of 1 MB, the fastest way here: one write call
// for a whole file of 334 MB took 0.14 to 1.2 s on a virtual machine (the
// system then takes large blocks of memory for its cache, which such a
// machine hands back to its host first), pieces of 64 KB to 1 MB 0.10 to
// 0.15 s.
constexpr size_t FloorPiece = size_t(1) << 20;

int IoFloor(const char* SourceDir, const char* TargetDir, unsigned Threads)
{
	namespace fs = std::filesystem;
	struct FFile
	{
		std::string Path;
		char* Bytes;
		size_t Size;
	};
	std::vector<FFile> Files;
	std::vector<fs::path> Folders;
	std::error_code Error;
	const fs::path Source(SourceDir), Target(TargetDir);
	for (fs::recursive_directory_iterator It(Source, Error), End; !Error && It != End;
	     It.increment(Error))
	{
		const fs::path Relative = It->path().lexically_relative(Source);
		if (It->is_directory())
			Folders.push_back(Target / Relative);
		else if (It->is_regular_file())
			Files.push_back({ (Target / Relative).string(), nullptr, 0 });
	}
	if (Error)
		Fail("cannot list", SourceDir);
	for (FFile& File : Files)
	{
		const std::string From = (Source / fs::path(File.Path).lexically_relative(Target)).string();
		const int In = open(From.c_str(), O_RDONLY);
		struct stat Info;
		if (In < 0 || fstat(In, &Info) != 0)
			Fail("cannot open", From.c_str());
		File.Size = (size_t)Info.st_size;
		File.Bytes = (char*)malloc(File.Size + 1);
		if (!File.Bytes)
			Fail("out of memory for", From.c_str());
		for (size_t Done = 0; Done < File.Size;)
		{
			const ssize_t Got = read(In, File.Bytes + Done, File.Size - Done);
			if (Got <= 0)
				Fail("cannot read", From.c_str());
			Done += (size_t)Got;
		}
		close(In);
	}
	// The largest files first, so that no thread is left with a big one at
	// the end: the floor is the best spread there is.
	std::stable_sort(Files.begin(), Files.end(),
	                 [](const FFile& A, const FFile& B) { return A.Size > B.Size; });
	if (Threads == 0)
		Threads = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;

	std::atomic<size_t> Next{ 0 };
	std::atomic<long long> Total{ 0 };
	const double Start = Now();
	if (mkdir(TargetDir, 0755) != 0 && errno != EEXIST)
		Fail("cannot create", TargetDir);
	for (const fs::path& Folder : Folders)
		if (mkdir(Folder.c_str(), 0755) != 0 && errno != EEXIST)
			Fail("cannot create", Folder.c_str());
	std::vector<std::thread> Pool;
	for (unsigned t = 0; t < Threads; t++)
		Pool.emplace_back(
		    [&]
		    {
			    for (size_t k; (k = Next.fetch_add(1)) < Files.size();)
			    {
				    const FFile& File = Files[k];
				    const int Out = open(File.Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
				    if (Out < 0)
					    Fail("cannot create", File.Path.c_str());
				    for (size_t Done = 0; Done < File.Size;)
				    {
					    const size_t Piece =
					        File.Size - Done < FloorPiece ? File.Size - Done : FloorPiece;
					    const ssize_t Wrote = write(Out, File.Bytes + Done, Piece);
					    if (Wrote <= 0)
						    Fail("cannot write", File.Path.c_str());
					    Done += (size_t)Wrote;
				    }
				    if (close(Out) != 0)
					    Fail("cannot close", File.Path.c_str());
				    Total += (long long)File.Size;
			    }
		    });
	for (std::thread& Thread : Pool)
		Thread.join();
	printf("%.6f %lld %zu %u\n", Now() - Start, Total.load(), Files.size(), Threads);
	for (FFile& File : Files)
		free(File.Bytes);
	return 0;
}

// The packages' bytes read on every thread: pieces of 4 MB of the files, in
// the order named, handed out in turn, each read in reads of 1 MB into the
// thread's own buffer. From a cold cache, the disk's floor for the run's
// reading.
int ReadEach(unsigned Threads, char** Paths, int NumPaths)
{
	constexpr long long PieceBytes = 4ll << 20;
	struct FPiece
	{
		const char* Path;
		long long Offset, Bytes;
	};
	std::vector<FPiece> Pieces;
	for (int i = 0; i < NumPaths; i++)
	{
		struct stat Info;
		if (stat(Paths[i], &Info) != 0)
			Fail("cannot open", Paths[i]);
		for (long long Offset = 0; Offset < (long long)Info.st_size; Offset += PieceBytes)
			Pieces.push_back(
			    { Paths[i], Offset, std::min<long long>(PieceBytes, Info.st_size - Offset) });
	}
	if (Threads == 0)
		Threads = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
	std::atomic<size_t> Next{ 0 };
	std::atomic<long long> Total{ 0 };
	const double Start = Now();
	std::vector<std::thread> Pool;
	for (unsigned t = 0; t < Threads; t++)
		Pool.emplace_back(
		    [&]
		    {
			    // The C heap: the process's own allocator is single-threaded.
			    char* const Buffer = (char*)malloc(FloorPiece);
			    if (!Buffer)
				    Fail("out of memory for", "a read buffer");
			    for (size_t k; (k = Next.fetch_add(1)) < Pieces.size();)
			    {
				    const FPiece& Piece = Pieces[k];
				    const int In = open(Piece.Path, O_RDONLY);
				    if (In < 0)
					    Fail("cannot open", Piece.Path);
				    for (long long Done = 0; Done < Piece.Bytes;)
				    {
					    const ssize_t Got = pread(
					        In, Buffer, (size_t)std::min<long long>(FloorPiece, Piece.Bytes - Done),
					        Piece.Offset + Done);
					    if (Got <= 0)
						    Fail("cannot read", Piece.Path);
					    Done += Got;
				    }
				    close(In);
				    Total += Piece.Bytes;
			    }
			    free(Buffer);
		    });
	for (std::thread& Thread : Pool)
		Thread.join();
	printf("%.6f %lld %u\n", Now() - Start, Total.load(), Threads);
	return 0;
}

int Run(char** Args)
{
	const double Start = Now();
	const pid_t Child = fork();
	if (Child < 0)
		Fail("cannot fork for", Args[0]);
	if (Child == 0)
	{
		// The tool's console lines are not part of the figures.
		const int Null = open("/dev/null", O_WRONLY);
		if (Null >= 0)
		{
			dup2(Null, 1);
			close(Null);
		}
		execv(Args[0], Args);
		_exit(127);
	}
	int Status = 0;
	rusage Usage;
	if (wait4(Child, &Status, 0, &Usage) < 0)
		Fail("cannot wait for", Args[0]);
	const double Seconds = Now() - Start;
	const double User = (double)Usage.ru_utime.tv_sec + (double)Usage.ru_utime.tv_usec * 1e-6;
	const double System = (double)Usage.ru_stime.tv_sec + (double)Usage.ru_stime.tv_usec * 1e-6;
	printf("%.6f %ld %d %.3f %.3f\n", Seconds, Usage.ru_maxrss,
	       WIFEXITED(Status) ? WEXITSTATUS(Status) : 128, User, System);
	return 0;
}
} // namespace

int main(int argc, char** argv)
{
	if (argc == 3 && !strcmp(argv[1], "read"))
		return Read(argv[2]);
	if (argc == 3 && !strcmp(argv[1], "readall"))
		return ReadAll(argv[2]);
	if (argc == 3 && !strcmp(argv[1], "load"))
		return Load(argv[2]);
	if (argc == 4 && !strcmp(argv[1], "printf"))
		return Printf(argv[2], argv[3]);
	if ((argc == 4 || argc == 5) && !strcmp(argv[1], "tochars"))
		return ToChars(argv[2], argv[3], argc == 5 ? (unsigned)atoi(argv[4]) : 0u);
	if (argc >= 5 && !strcmp(argv[1], "tocharsall"))
		return ToCharsAll(argv[2], (unsigned)atoi(argv[3]), argv + 4, argc - 4);
	if ((argc == 4 || argc == 5) && !strcmp(argv[1], "iofloor"))
		return IoFloor(argv[2], argv[3], argc == 5 ? (unsigned)atoi(argv[4]) : 0u);
	if (argc >= 4 && !strcmp(argv[1], "readeach"))
		return ReadEach((unsigned)atoi(argv[2]), argv + 3, argc - 3);
	if (argc >= 3 && !strcmp(argv[1], "run"))
		return Run(argv + 2);
	fprintf(stderr, "usage: Baselines read <package> | readall <package> | load <package> | printf "
	                "<package> <dir> | tochars <package> <dir> [threads] | tocharsall <dir> "
	                "<threads> <package>... | iofloor <srcdir> "
	                "<dstdir> [threads] | readeach <threads> <package>... | run <exe> [args...]\n");
	return 1;
}
