// The session's analysis: the recap, the problems and the suggested exercises, each shown as text.
export function AnalysisPanel({ analysis }) {
  return (
    <div class="card stack">
      <div class="stack-sm">
        <h2 class="section-title">Recap</h2>
        <div class="prose">
          <p>{analysis.recap}</p>
        </div>
      </div>
      <div class="divider" />
      <div class="stack-sm">
        <h2 class="section-title">Problems</h2>
        <div class="prose">
          <ul>
            {analysis.problems.map((problem, i) => (
              <li key={i}>{problem}</li>
            ))}
          </ul>
        </div>
      </div>
      <div class="divider" />
      <div class="stack-sm">
        <h2 class="section-title">Suggested Exercises</h2>
        <div class="prose">
          <ul>
            {analysis.exercises.map((exercise, i) => (
              <li key={i}>{exercise}</li>
            ))}
          </ul>
        </div>
      </div>
    </div>
  );
}
