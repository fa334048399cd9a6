function outdir = build_modules(outdir)
% BUILD_MODULES  Build the project's MEX modules in MATLAB or Octave.
%   BUILD_MODULES compiles every module that sources.mk lists (normprox,
%   quadsweep and the solvers) with the host's own MEX build command (mex in
%   MATLAB, mkoctfile --mex in Octave) into the folder mex/ beside this file
%   and copies their help files there. The solvers link the system's LAPACK
%   and BLAS (-llapack -lblas). Add that folder to the path:
%
%       build_modules
%       addpath(fullfile(pwd, 'mex'))   % from the project root
%       help normprox
%
%   BUILD_MODULES(OUTDIR) builds into OUTDIR instead (created if missing).
%   OUTDIR = BUILD_MODULES(...) returns the folder as an absolute path, which
%   stays valid after a cd.
%
%   Needs a GCC or Clang C++17 compiler (in MATLAB: mex -setup C++). The
%   sources and flags come from sources.mk, which the CMake build and the
%   Octave package read too: -ffp-contract=off -fno-fast-math keep the results
%   the same to the bit as those of the CMake build, and hidden visibility
%   makes each module export only mexFunction.
root = fileparts(mfilename('fullpath'));
if nargin < 1
  outdir = fullfile(root, 'mex');
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end
% fileattrib gives the folder's absolute name in both MATLAB and Octave.
[~, attributes] = fileattrib(outdir);
outdir = attributes.Name;
list = read_source_list(fullfile(root, 'sources.mk'));
flags = strjoin([list.MODULE_FLAGS, list.FLOAT_FLAGS], ' ');
includes = strcat('-I', fullfile(root, [list.HOST_INCLUDE_DIRS, list.KERNEL_INCLUDE_DIRS]));
exports = fullfile(root, list.HOST_EXPORTS{1});
% Each source of a kernel library and of the host layer is compiled once, into
% a temporary folder that mirrors the tree (two libraries have a direction.cpp);
% each module then compiles its gateway and links it with the objects of its
% kernel library, of those it uses and of the host layer.
objects_dir = tempname();
mkdir(objects_dir);
remove_objects = onCleanup(@() remove_folder(objects_dir));
objects = struct();
for library = list.KERNEL_LIBRARIES
  library_includes = [includes, strcat('-I', fullfile(root, library_and_uses(list, library{1})))];
  objects.(library{1}) = compile_objects(root, objects_dir, list.([upper(library{1}) '_KERNELS']), ...
                                         flags, library_includes);
end
host_objects = compile_objects(root, objects_dir, list.HOST_SOURCES, flags, includes);
names = list.MODULES;
for k = 1:numel(names)
  name = names{k};
  % The module's kernel library and those it uses: their objects, their
  % folders on the include path, their system libraries.
  libraries = library_and_uses(list, list.([upper(name) '_LIBRARY']){1});
  module_objects = {};
  links = {};
  for library = libraries
    module_objects = [module_objects, objects.(library{1})];
    links = [links, strcat('-l', field_or_empty(list, [upper(library{1}) '_SYSTEM']))];
  end
  % The gateway comes first: MATLAB's mex links with the compiler of the
  % first source.
  inputs = [fullfile(root, list.([upper(name) '_ENTRY'])), module_objects, host_objects, links];
  module_includes = [includes, strcat('-I', fullfile(root, libraries))];
  output = fullfile(outdir, [name '.' mexext]);
  if exist('OCTAVE_VERSION', 'builtin')
    build_octave(output, flags, module_includes, [inputs, export_flags(exports)]);
  else
    % MATLAB's own link step already limits the exports to mexFunction.
    % libut holds MATLAB's interrupt query, which the host layer asks between
    % rows. The solvers' -llapack -lblas name the system's libraries (32-bit
    % integers), not MATLAB's own mwlapack and mwblas (64-bit integers).
    build_matlab(output, flags, module_includes, [inputs, {'-lut'}]);
  end
  copyfile(fullfile(root, 'matlab', [name '.m']), outdir);
  fprintf('built %s\n', output);
end
end

function libraries = library_and_uses(list, library)
% A kernel library and every kernel library it uses (sources.mk's <LIBRARY>_USES).
libraries = [{library}, field_or_empty(list, [upper(library) '_USES'])];
end

function objects = compile_objects(root, objects_dir, sources, flags, includes)
% Compiles each source (relative to root) into objects_dir/<its folder>/ and
% returns the objects' paths.
objects = cell(1, numel(sources));
for k = 1:numel(sources)
  [folder, name] = fileparts(sources{k});
  object_folder = fullfile(objects_dir, folder);
  if ~exist(object_folder, 'dir')
    mkdir(object_folder);
  end
  source = fullfile(root, sources{k});
  if exist('OCTAVE_VERSION', 'builtin')
    objects{k} = fullfile(object_folder, [name '.o']);
    build_octave(objects{k}, flags, includes, {'-c', source});
  else
    build_matlab(object_folder, flags, includes, {'-c', source});
    % .o, or .obj where the compiler names them so.
    found = dir(fullfile(object_folder, [name '.o*']));
    objects{k} = fullfile(object_folder, found(1).name);
  end
end
end

function remove_folder(folder)
% Octave asks before removing a folder with its contents unless told not to.
if exist('OCTAVE_VERSION', 'builtin')
  confirm_recursive_rmdir(false, 'local');
end
rmdir(folder, 's');
end

function list = read_source_list(file)
% The `NAME = words` lines of sources.mk as a struct of cell arrays of words.
lines = regexp(fileread(file), '^([A-Z_]+) *= *([^\n]*)$', 'tokens', 'lineanchors');
list = struct();
for k = 1:numel(lines)
  list.(lines{k}{1}) = strsplit(strtrim(lines{k}{2}), ' ');
end
end

function words = field_or_empty(list, name)
% A list of sources.mk that a module may leave out.
if isfield(list, name)
  words = list.(name);
else
  words = {};
end
end

function build_octave(output, flags, includes, inputs)
% Compiles one object (inputs start with -c) or links a module into output.
% mkoctfile takes CXXFLAGS from the environment in place of its own, so its
% own come first; the caller's setting is put back afterwards.
saved = getenv('CXXFLAGS');
restore = onCleanup(@() setenv('CXXFLAGS', saved));
setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' flags]);
args = [{'--mex', '-o', output}, includes, inputs];
[log, status] = mkoctfile(args{:});
if status ~= 0
  error('build_modules:buildFailed', 'mkoctfile could not build %s:\n%s', output, log);
end
end

function build_matlab(output, flags, includes, inputs)
% Compiles one object into the folder output (inputs start with -c) or links
% a module into output.
compiler = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(compiler)
  error('build_modules:noCompiler', 'no C++ compiler is set up for mex; run mex -setup C++');
end
if ~isempty(strfind(compiler.ShortName, 'MSVC'))
  error('build_modules:unsupportedCompiler', ...
        'the modules need GCC or Clang (MinGW on Windows); mex is set up for %s', compiler.Name);
end
% The separate-complex, 64-bit-size API that the modules are written for.
if verLessThan('matlab', '9.4')
  api = '-largeArrayDims';
else
  api = '-R2017b';
end
if strcmp(inputs{1}, '-c')
  target = {'-outdir', output};
else
  [outdir, name] = fileparts(output);
  target = {'-outdir', outdir, '-output', name};
end
mex(api, ['CXXFLAGS=$CXXFLAGS ' flags], target{:}, includes{:}, inputs{:});
end

function flags = export_flags(exports)
% Only mexFunction leaves the module, standard-library instances included.
if ismac()
  flags = {'-Wl,-exported_symbol,_mexFunction'};
elseif ispc()
  flags = {};
else
  flags = {['-Wl,--version-script=' exports]};
end
end
