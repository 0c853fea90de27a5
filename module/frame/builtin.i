// The module-level function that belongs to no class; the last entry of the
// method table. The module's proxy classes are not built-in types.
%inline %{
bool is_python_builtin() { return false; }
%}
