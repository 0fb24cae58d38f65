// Stand-in for a view that is not built yet: renders nothing visible, but names itself so that
// the router's choice can be seen in the page.
export function Pending({ view }: { view: string }) {
  return <div hidden data-pending-view={view} />;
}
